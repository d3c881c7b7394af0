// The provider's answers, the retry rule with a clock of the test's own, and the update's
// address: no network.
#include "ActualizacionDNS.h"
#include "ConfiguracionDNS.h"
#include "ReglaReintentoDNS.h"
#include "RespuestaDNS.h"

#include <QTest>

// Registers CodigoDNS and DesenlaceDNS with Qt's meta-type system so both can be QTest data
// columns and be read back with QFETCH.
Q_DECLARE_METATYPE(CodigoDNS)
Q_DECLARE_METATYPE(DesenlaceDNS)

class TstRespuestaDNS : public QObject {
    Q_OBJECT

private slots:
    // Every word of the protocol, and what the program makes of it.
    void codigos_data() {
        // cuerpo is the raw response body. ip is the address read from "good" or "nochg", and
        // empty for every other code.
        QTest::addColumn<QByteArray>("cuerpo");
        QTest::addColumn<CodigoDNS>("codigo");
        QTest::addColumn<DesenlaceDNS>("desenlace");
        QTest::addColumn<QString>("ip");

        using C = CodigoDNS;
        using D = DesenlaceDNS;
        QTest::newRow("good") << QByteArray("good 203.0.113.7\n") << C::good << D::correcto
                              << "203.0.113.7";
        QTest::newRow("nochg") << QByteArray("nochg 203.0.113.7") << C::nochg << D::correcto
                               << "203.0.113.7";
        // A trailing CRLF is accepted just like a trailing LF.
        QTest::newRow("good con CRLF")
            << QByteArray("good 203.0.113.7\r\n") << C::good << D::correcto << "203.0.113.7";
        QTest::newRow("badauth") << QByteArray("badauth\n") << C::badauth << D::definitivo << "";
        QTest::newRow("!donator") << QByteArray("!donator") << C::noDonator << D::definitivo << "";
        QTest::newRow("notfqdn") << QByteArray("notfqdn") << C::notfqdn << D::definitivo << "";
        QTest::newRow("nohost") << QByteArray("nohost") << C::nohost << D::definitivo << "";
        QTest::newRow("numhost") << QByteArray("numhost") << C::numhost << D::definitivo << "";
        QTest::newRow("abuse") << QByteArray("abuse") << C::abuse << D::definitivo << "";
        QTest::newRow("badagent") << QByteArray("badagent") << C::badagent << D::definitivo << "";
        QTest::newRow("dnserr") << QByteArray("dnserr") << C::dnserr << D::reintentarTras << "";
        QTest::newRow("911") << QByteArray("911\n") << C::error911 << D::reintentarTras << "";
        QTest::newRow("otra cosa")
            << QByteArray("<html>Mantenimiento</html>") << C::desconocido << D::reintentar << "";
        // An empty body is an unknown answer and is retried at the next check.
        QTest::newRow("vacía") << QByteArray("") << C::desconocido << D::reintentar << "";
        // Near misses are not the protocol's words.
        QTest::newRow("mayúsculas")
            << QByteArray("GOOD 203.0.113.7") << C::desconocido << D::reintentar << "";
        QTest::newRow("good sin IP") << QByteArray("good") << C::desconocido << D::reintentar << "";
        QTest::newRow("good con IP mala")
            << QByteArray("good 203.0.113.700") << C::desconocido << D::reintentar << "";
        QTest::newRow("badauth con cola")
            << QByteArray("badauth please") << C::desconocido << D::reintentar << "";
        QTest::newRow("prefijo de good")
            << QByteArray("goodbye 203.0.113.7") << C::desconocido << D::reintentar << "";
    }
    void codigos() {
        QFETCH(QByteArray, cuerpo);
        QFETCH(CodigoDNS, codigo);
        QFETCH(DesenlaceDNS, desenlace);
        QFETCH(QString, ip);
        // Status 200 lets the body alone decide, for a single name.
        const auto r = interpretarRespuestaDNS(200, cuerpo, {QStringLiteral("casa.example.net")});
        QCOMPARE(r.size(), 1);
        QCOMPARE(r.at(0).nombre, QStringLiteral("casa.example.net"));
        QCOMPARE(r.at(0).codigo, codigo);
        QCOMPARE(r.at(0).ip, ip);
        // The scope prefix picks the free function desenlace, which the local variable of the same
        // name would otherwise hide.
        QCOMPARE(::desenlace(r.at(0).codigo), desenlace);
        // With one answer, the combined outcome must equal that answer's own outcome.
        QCOMPARE(desenlaceConjunto(r), desenlace);
        // Every code, unknown included, has a non-empty text for the log.
        QVERIFY(!textoRespuestaDNS(r.at(0)).isEmpty());
    }

    // The HTTP status decides before the body: 5xx is a provider failure retried at the next
    // check, 401 a refused account.
    void estadoHTTP_data() {
        // The column is long to match the status argument of interpretarRespuestaDNS.
        QTest::addColumn<long>("estado");
        QTest::addColumn<CodigoDNS>("codigo");
        QTest::addColumn<DesenlaceDNS>("desenlace");
        QTest::newRow("503") << 503L << CodigoDNS::errorHTTP << DesenlaceDNS::reintentar;
        QTest::newRow("500") << 500L << CodigoDNS::errorHTTP << DesenlaceDNS::reintentar;
        QTest::newRow("401") << 401L << CodigoDNS::badauth << DesenlaceDNS::definitivo;
        QTest::newRow("200") << 200L << CodigoDNS::good << DesenlaceDNS::correcto;
    }
    void estadoHTTP() {
        QFETCH(long, estado);
        QFETCH(CodigoDNS, codigo);
        QFETCH(DesenlaceDNS, desenlace);
        const QStringList nombres{QStringLiteral("a.example.net"), QStringLiteral("b.example.net")};
        const auto r =
            interpretarRespuestaDNS(estado, "good 198.51.100.1\ngood 198.51.100.1\n", nombres);
        QCOMPARE(r.size(), 2);
        for (const RespuestaNombreDNS& x : r) {
            QCOMPARE(x.codigo, codigo);
        }
        QCOMPARE(desenlaceConjunto(r), desenlace);
        // The text for a 5xx answer carries the status number, here 503.
        if (estado == 503) {
            QVERIFY2(textoRespuestaDNS(r.at(0)).contains(QStringLiteral("503")),
                     qPrintable(textoRespuestaDNS(r.at(0))));
        }
    }

    // One line per name, in order; a missing line is a failure of that name; the worst outcome
    // decides for the update.
    void variosNombres() {
        const QStringList nombres{QStringLiteral("a.example.net"), QStringLiteral("b.example.net"),
                                  QStringLiteral("c.example.net")};
        // The blank line between the two CRLF lines is skipped, so "nochg" goes to the second
        // name. The third name has no line: it gets desconocido with an empty linea.
        auto r = interpretarRespuestaDNS(200, "good 198.51.100.1\r\n\r\nnochg 198.51.100.1\r\n",
                                         nombres);
        QCOMPARE(r.size(), 3);
        QCOMPARE(r.at(0).nombre, nombres.at(0));
        QCOMPARE(r.at(0).codigo, CodigoDNS::good);
        QCOMPARE(r.at(1).nombre, nombres.at(1));
        QCOMPARE(r.at(1).codigo, CodigoDNS::nochg);
        QCOMPARE(r.at(2).nombre, nombres.at(2));
        QCOMPARE(r.at(2).codigo, CodigoDNS::desconocido);
        QVERIFY(r.at(2).linea.isEmpty());
        QCOMPARE(desenlaceConjunto(r), DesenlaceDNS::reintentar);

        // The ranking is shown here: definitivo (nohost) outweighs reintentarTras (911) and a
        // success.
        r = interpretarRespuestaDNS(200, "good 198.51.100.1\n911\nnohost\n", nombres);
        QCOMPARE(r.at(1).codigo, CodigoDNS::error911);
        QCOMPARE(r.at(2).codigo, CodigoDNS::nohost);
        QCOMPARE(desenlaceConjunto(r), DesenlaceDNS::definitivo);

        // reintentarTras (dnserr) outweighs reintentar, from the unknown "algo".
        r = interpretarRespuestaDNS(200, "good 198.51.100.1\ndnserr\nalgo\n", nombres);
        QCOMPARE(desenlaceConjunto(r), DesenlaceDNS::reintentarTras);

        // A line beyond the last name is ignored, so three successes stay correcto.
        r = interpretarRespuestaDNS(200,
                                    "good 198.51.100.1\nnochg 198.51.100.1\ngood "
                                    "198.51.100.1\nde más\n",
                                    nombres);
        QCOMPARE(desenlaceConjunto(r), DesenlaceDNS::correcto);
        // An empty list is treated as a failure to retry, not as a success.
        QVERIFY(desenlaceConjunto({}) == DesenlaceDNS::reintentar);
    }

    // The rule: a refusal stops the settings that got it, and only those; "911" and "dnserr"
    // hold every update for 30 minutes by the clock; other failures and successes hold none.
    void regla() {
        // The lambda captures ahora by reference, so moving ahora moves the rule's clock without
        // waiting.
        QDateTime ahora(QDate(2026, 12, 16), QTime(8, 0), Qt::UTC);
        ReglaReintentoDNS r([&] { return ahora; });
        // These are settings digests, as in the huella test: the rule keys refusals by them.
        const QByteArray a = "huella-a";
        const QByteArray b = "huella-b";
        QVERIFY(r.permitido(a));

        QCOMPARE(r.anotar(DesenlaceDNS::definitivo, a), true);
        QVERIFY(r.bloqueado(a));
        QVERIFY(!r.permitido(a));
        ahora = ahora.addDays(10);
        QVERIFY2(!r.permitido(a), "a refusal does not wear off with time");
        QVERIFY(r.permitido(b));

        QCOMPARE(r.anotar(DesenlaceDNS::reintentarTras, b), true);
        // Any answer for other settings, b here, lifts the refusal held against a.
        QVERIFY(!r.bloqueado(a)); // the new settings were answered
        QCOMPARE(r.noAntesDe(), ahora.addSecs(30 * 60));
        ahora = ahora.addSecs(29 * 60 + 59);
        QVERIFY(!r.permitido(b));
        // a is no longer refused, but the timed hold applies to every digest.
        QVERIFY2(!r.permitido(a), "the wait holds whatever the settings");
        ahora = ahora.addSecs(1);
        QVERIFY(r.permitido(b));

        QCOMPARE(r.anotar(DesenlaceDNS::reintentar, b), true);
        QVERIFY(r.permitido(b));
        // A plain reintentar clears any timed hold, leaving noAntesDe null.
        QVERIFY(r.noAntesDe().isNull());

        QCOMPARE(r.anotar(DesenlaceDNS::reintentarTras, b), true);
        QCOMPARE(r.anotar(DesenlaceDNS::correcto, b), false);
        QVERIFY2(r.permitido(b), "a success ends the wait");
    }

    // The settings' digest follows every key that shapes the request, and not the option.
    void huella() {
        DatosDNSDinamico d;
        d.servidor = QStringLiteral("proveedor.example.net");
        d.nombres = QStringLiteral("casa.example.net, oficina.example.net");
        d.usuario = QStringLiteral("ana");
        d.contrasena = QStringLiteral("secreta");
        const QByteArray h = d.huella();
        DatosDNSDinamico e = d;
        // actualizar is the option the digest must ignore.
        e.actualizar = true;
        QCOMPARE(e.huella(), h);
        // Spaces and empty entries are dropped before hashing, so this list digests the same as
        // d's.
        e.nombres = QStringLiteral(" casa.example.net ,oficina.example.net,, ");
        QCOMPARE(e.huella(), h); // the same names
        QCOMPARE(e.listaNombres(), (QStringList{QStringLiteral("casa.example.net"),
                                                QStringLiteral("oficina.example.net")}));
        // The loop goes over five string fields through pointers to members. Appending "x" to any
        // one of them must change the digest.
        for (QString DatosDNSDinamico::*campo :
             {&DatosDNSDinamico::servidor, &DatosDNSDinamico::nombres, &DatosDNSDinamico::usuario,
              &DatosDNSDinamico::contrasena, &DatosDNSDinamico::certificadoCA}) {
            DatosDNSDinamico f = d;
            f.*campo += QStringLiteral("x");
            QVERIFY(f.huella() != h);
        }
        // Fields run into each other cannot give the same digest.
        DatosDNSDinamico g = d;
        // Joined without a separator, "an" + "asecreta" gives the same text as "ana" + "secreta".
        // A differing digest shows the fields are kept apart.
        g.usuario = QStringLiteral("an");
        g.contrasena = QStringLiteral("asecreta");
        QVERIFY(g.huella() != h);
    }

    // The update's address: host and optional port only; the names and the address encoded.
    void url_data() {
        QTest::addColumn<QString>("servidor");
        QTest::addColumn<QString>("url");
        // The names are joined by a bare comma, and only each name is encoded, as
        // urlCodificaNombres shows.
        const QString q = QStringLiteral("/nic/update?hostname=casa.example.net,b.example.net"
                                         "&myip=203.0.113.7");
        QTest::newRow("nombre") << "members.example.net"
                                << QStringLiteral("https://members.example.net") + q;
        // Whitespace around the server is trimmed before the URL is built.
        QTest::newRow("con puerto")
            << " 127.0.0.1:8443 " << QStringLiteral("https://127.0.0.1:8443") + q;
        QTest::newRow("IPv6 con puerto")
            << "[::1]:8443" << QStringLiteral("https://[::1]:8443") + q;
        // An empty result means the server field was rejected. Credentials, a path, a query, a
        // scheme, a port above 65535 or inner whitespace each cause it.
        QTest::newRow("vacío") << ""
                               << "";
        QTest::newRow("con usuario") << "ana:clave@evil.example"
                                     << "";
        QTest::newRow("con ruta") << "evil.example/x"
                                  << "";
        QTest::newRow("con consulta") << "evil.example?hostname=x"
                                      << "";
        QTest::newRow("con esquema") << "https://members.example.net"
                                     << "";
        QTest::newRow("puerto no válido") << "members.example.net:99999"
                                          << "";
        QTest::newRow("blanco dentro") << "members example.net"
                                       << "";
    }
    void url() {
        QFETCH(QString, servidor);
        QFETCH(QString, url);
        QCOMPARE(urlActualizacionDNS(
                     servidor,
                     {QStringLiteral("casa.example.net"), QStringLiteral("b.example.net")},
                     QStringLiteral("203.0.113.7")),
                 url);
    }
    void urlCodificaNombres() {
        // "&" and "=" inside a name are percent-encoded, so a name cannot add a second myip
        // parameter. A space becomes %20.
        const QString u =
            urlActualizacionDNS(QStringLiteral("members.example.net"),
                                {QStringLiteral("a&myip=1.1.1.1"), QStringLiteral("b c")},
                                QStringLiteral("203.0.113.7"));
        QCOMPARE(u, QStringLiteral("https://members.example.net/nic/update?hostname="
                                   "a%26myip%3D1.1.1.1,b%20c&myip=203.0.113.7"));
    }
};

// These tests use no network and no timers, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TstRespuestaDNS)
#include "tst_respuesta_dns.moc"
