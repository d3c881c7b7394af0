// The main window's lookup over its list of pages, the check started by a report that the
// network came back, and the option "Avisar en la bandeja".
#include "Fixture.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"
#include "ServidorSMTP.h"
#include "Temporizador.h"
#include "VigilanteRed.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkInformation>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands in for the system's network information: the same signals, emitted by the test.
class FuenteRedPrueba : public QObject {
    Q_OBJECT
signals:
    void reachabilityChanged(QNetworkInformation::Reachability alcance);
    void transportMediumChanged(QNetworkInformation::TransportMedium medio);
};

int veces(const QStringList& lineas, const QString& texto) {
    int n = 0;
    for (const QString& l : lineas) {
        n += l.contains(texto) ? 1 : 0;
    }
    return n;
}

} // namespace

class TstConsulta : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    std::unique_ptr<ServidorPrueba> http_;

    QString pagina(const QByteArray& cuerpo, int estado = 200) const {
        return http_->url(QStringLiteral("/texto?c=%1&b=").arg(estado) +
                          QString::fromLatin1(cuerpo.toPercentEncoding()));
    }

    void ponerPaginas(const QList<PaginaIP>& paginas, bool guardarLog = true) {
        FicheroIni ini = e_->ini();
        escribirPaginasIP(ini, paginas);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
    }

private slots:
    void init() {
        e_ = std::make_unique<EntornoPrueba>();
        http_ = std::make_unique<ServidorPrueba>();
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
    }
    void cleanup() {
        http_.reset();
        e_.reset();
    }

    // The first page gives a private address, the second is down, the third answers: the
    // change is logged once, naming the page that answered; each failed page has its line.
    void cambioConPaginaDeReserva() {
        const QString tercera = pagina("198.51.100.44\n");
        ponerPaginas({{pagina("Su IP: 10.0.0.1"), QStringLiteral("Su IP: ")},
                      {pagina("x", 500), QString()},
                      {tercera, QString()}});
        auto w = e_->crear();
        w->opcionesDescarga.msTotal = 3000;
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(ConfiguracionGlobal.ipActual, QStringLiteral("198.51.100.44"));
        const QStringList lineas = w->mLog->lineas();
        QCOMPARE(veces(lineas, QStringLiteral(" La IP pública ha cambiado, la nueva es: "
                                              "198.51.100.44 (de ") +
                                   tercera + QStringLiteral(")")),
                 1);
        QCOMPARE(veces(lineas, QStringLiteral(" Error al obtener IP de ")), 2);
        QCOMPARE(veces(lineas, QStringLiteral("no es pública: 10.0.0.1")), 1);
        QCOMPARE(veces(lineas, QStringLiteral(" Error en la obtención de la IP pública")), 0);
    }

    // Every page fails: the check's failure line and status once, the address unchanged.
    void todasFallanUnaVez() {
        ponerPaginas({{pagina("Su IP: 127.0.0.1"), QStringLiteral("Su IP: ")},
                      {pagina("", 404), QString()}});
        e_->ini().escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                                QStringLiteral("192.0.2.5"));
        auto w = e_->crear();
        QVERIFY(comprobarYEsperar(*w));
        const QStringList lineas = w->mLog->lineas();
        QCOMPARE(veces(lineas, QStringLiteral(" Error en la obtención de la IP pública")), 1);
        QCOMPARE(veces(lineas, QStringLiteral(" Error al obtener IP de ")), 2);
        QCOMPARE(w->estado(0), QStringLiteral("Error en la obtención de la IP"));
        QCOMPARE(ConfiguracionGlobal.ipActual, QStringLiteral("192.0.2.5"));
    }

    // "[Obtener IP]" "Certificado CA" with a relative path is taken from the program's folder:
    // a file missing there makes the HTTPS-less page fail too, with the reason in the log.
    void certificadoRelativoALaCarpeta() {
        ponerPaginas({{pagina("Su IP: 203.0.113.3"), QStringLiteral("Su IP: ")}});
        e_->ini().escribirTexto(seccion::obtenerIP, QStringLiteral("Certificado CA"),
                                QStringLiteral("ca-propia.pem"));
        auto w = e_->crear();
        QVERIFY(comprobarYEsperar(*w));
        const QString esperado = e_->rutas().carpeta + QStringLiteral("/ca-propia.pem");
        QCOMPARE(veces(w->mLog->lineas(), QStringLiteral("No se puede leer el certificado CA \"") +
                                              esperado + QStringLiteral("\"")),
                 1);
        QCOMPARE(ConfiguracionGlobal.ipActual, QString());

        // Once a CA certificate is there (the page is plain HTTP) the page is used.
        QTemporaryDir certificados;
        CertificadosPrueba c;
        QString error;
        QVERIFY2(generarCertificados(certificados.path(), &c, &error), qPrintable(error));
        QVERIFY(QFile::copy(c.ca, esperado));
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(ConfiguracionGlobal.ipActual, QStringLiteral("203.0.113.3"));
    }

    // A burst of reports that the network came back starts one check, a few seconds later,
    // when the automatic check is on; none when it is off, none for a network that went away.
    void redCambiadaComprueba_data() {
        QTest::addColumn<QString>("intervalo");
        QTest::addColumn<int>("comprobaciones");
        QTest::newRow("comprobación automática") << QStringLiteral("600") << 1;
        QTest::newRow("desactivada") << QStringLiteral("0") << 0;
    }
    void redCambiadaComprueba() {
        QFETCH(QString, intervalo);
        QFETCH(int, comprobaciones);
        ponerPaginas({{pagina("Su IP: 203.0.113.21"), QStringLiteral("Su IP: ")}});
        e_->ini().escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"),
                               intervalo.toDouble());
        auto w = e_->crear();
        QCOMPARE(w->txtIntervalo->text(), intervalo);
        FuenteRedPrueba fuente;
        w->vigilanteRed->seguir(&fuente);
        w->vigilanteRed->ponerEspera(300);

        // Going away and coming back twice, and a change of medium, within the wait.
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Online);
        QTest::qWait(100);
        emit fuente.transportMediumChanged(QNetworkInformation::TransportMedium::WiFi);
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Local);
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Online);
        QTest::qWait(2500);
        const QString causa = QStringLiteral(" Conexión de red cambiada: comprobando la IP");
        QCOMPARE(veces(w->mLog->lineas(), causa), comprobaciones);
        QCOMPARE(veces(w->mLog->lineas(), QStringLiteral(" Obteniendo IP pública")),
                 comprobaciones);
        QCOMPARE(ConfiguracionGlobal.ipActual,
                 comprobaciones ? QStringLiteral("203.0.113.21") : QString());
        if (comprobaciones) {
            QVERIFY(w->Timer1->enMarcha()); // the check re-armed the timer
        }

        // The network going away starts nothing, and stops a check still to come.
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Online);
        emit fuente.reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
        QTest::qWait(1000);
        QCOMPARE(veces(w->mLog->lineas(), causa), comprobaciones);
    }

    // The real back end of the system's network information, where one loads, and on Linux the
    // kernel's reports: the window follows them (the note in the test output says which back
    // end, or why none).
    void vigilanteDelSistema() {
        auto w = e_->crear();
        VigilanteRed v;
        const bool sigue = v.seguirSistema();
#ifdef Q_OS_LINUX
        QVERIFY(v.nucleo()); // the kernel's reports, whatever else loads
        QVERIFY(sigue);
#else
        QCOMPARE(sigue, QNetworkInformation::instance() != nullptr);
#endif
        qInfo("Back ends: %s; cargado: %s",
              qPrintable(QNetworkInformation::availableBackends().join(QStringLiteral(", "))),
              sigue ? qPrintable(v.backend()) : "ninguno");
        if (sigue) {
            QCOMPARE(v.backend(), QNetworkInformation::instance()->backendName());
        }
    }

    // The window follows the system's network information only once it has painted its first
    // frame (loading it takes milliseconds), or at once when it starts hidden; never while it
    // is being built.
    void vigilanteTrasPrimerFotograma_data() {
        QTest::addColumn<bool>("oculta");
        QTest::newRow("ventana mostrada") << false;
        QTest::newRow("oculta al iniciar") << true;
    }
    void vigilanteTrasPrimerFotograma() {
        QFETCH(bool, oculta);
        VigilanteRed sonda; // the window's watcher sets its back end only when it loads one
        if (!sonda.seguirSistema()) {
            QSKIP("no back end of the system's network information loads here");
        }
        e_->ini().escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"),
                                   oculta);
        auto w = e_->crear();
        QCOMPARE(w->mostrarAlIniciar(), !oculta);
        QVERIFY(w->vigilanteRed->backend().isEmpty());
        if (!oculta) {
            QTest::qWait(200); // the event loop alone does not start it while nothing is painted
            QVERIFY(w->vigilanteRed->backend().isEmpty());
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w->vigilanteRed->backend().isEmpty(), 10000);
        QCOMPARE(w->vigilanteRed->backend(), QNetworkInformation::instance()->backendName());
    }

    // "Avisar en la bandeja": on for a fresh install, stored by the save, read at start-up.
    void opcionAvisarBandeja() {
        {
            auto w = e_->crear();
            QCOMPARE(w->opAvisarBandeja->text(), QStringLiteral("Avisar en la bandeja"));
            QVERIFY(w->opAvisarBandeja->isChecked());
            w->opAvisarBandeja->setChecked(false);
            w->actGuardarConfiguracionExecute();
        }
        QCOMPARE(
            e_->ini().leerTexto(seccion::configuracion, QStringLiteral("Avisar en la bandeja")),
            QStringLiteral("0"));
        auto w = e_->crear();
        QVERIFY(!w->opAvisarBandeja->isChecked());
    }
};

QTEST_MAIN(TstConsulta)
#include "tst_consulta.moc"
