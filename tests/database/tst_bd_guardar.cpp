// Storing the IP from the main window into a real MariaDB table, and the look-up by user name
// and password that the dialogs and the remote launch window share.
#include "../app/Fixture.h"
#include "Cifrado.h"
#include "Errores.h"
#include "GuardarIPBD.h"
#include "OperacionesBD.h"
#include "RegistroSucesos.h"
#include "ServidorMariaDB.h"
#include "ServidorPrueba.h"
#include "Texto.h"
#include "UnidadConfiguracionClienteBD.h"
#include "UnidadConfigurarServidorBDActual.h"
#include "UnidadModuloDatos.h"
#include "UnidadObtenerIPBD.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The tests store ip1 first and ip2 second, so the IPACTUAL found afterwards shows which store
// took effect.
const QString ip1 = QStringLiteral("203.0.113.7");
const QString ip2 = QStringLiteral("198.51.100.23");

// Scrambles plain bytes with the table's seed, giving the bytes CONTRASENA is expected to hold. It
// is used both to seed rows by hand and to predict what the program writes.
QByteArray cifrada(const QByteArray& clara) {
    return cifrarBytes(clara, semillaBDPorDefecto);
}

// "dd/MM/yyyy HH:mm:ss" of a server DATETIME text ("yyyy-MM-dd HH:mm:ss").
QDateTime momento(const std::optional<QByteArray>& v) {
    // A NULL column (nullopt) and a text that is not in the server's "yyyy-MM-dd HH:mm:ss" form
    // both give an invalid QDateTime, so a following reciente check fails instead of comparing
    // garbage.
    return v ? QDateTime::fromString(QString::fromLatin1(*v), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
             : QDateTime();
}

bool reciente(const QDateTime& t) {
    // Valid and within two minutes either way of the local clock, so a server clock slightly ahead
    // or behind still passes. For example, a stamp 90 s in the future gives secsTo of -90, and
    // |-90| < 120.
    return t.isValid() && qAbs(t.secsTo(QDateTime::currentDateTime())) < 120;
}

} // namespace

// Each test starts from a freshly started server with a newly created ip table and a new
// application fixture. Tests that stop the server or replace the table rely on init to restore
// both before the next test.
class TstBDGuardar : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;
    // Application fixture: it gives the ini file, the temporary folder, the environment and the
    // windows under test. It is rebuilt for every test so that no settings carry over.
    std::unique_ptr<EntornoPrueba> e_;

    // Writes the client database section that the window reads when it is built. The window
    // connects to the test server with the given protocol and table, and stores as the given IP
    // user. Tests call it before e_->crear(), then override single keys where they need to.
    void prepararIni(const QString& protocolo, const QString& usuario, const QString& contrasena,
                     bool guardarLog, const QString& tabla = QStringLiteral("ip")) {
        FicheroIni ini = e_->ini();
        const QString& s = seccion::clienteBD;
        ini.escribirTexto(s, QStringLiteral("Servidor"), ServidorMariaDB::host());
        ini.escribirEntero(s, QStringLiteral("Puerto"), servidor_->puerto());
        ini.escribirTexto(s, QStringLiteral("Usuario conexión"), ServidorMariaDB::usuario());
        // Both passwords in the ini are scrambled with the configuration seed, while the table's
        // CONTRASENA column uses semillaBDPorDefecto.
        ini.escribirCifrado(s, QStringLiteral("Contraseña conexión"), ServidorMariaDB::contrasena(),
                            semillaConfiguracionPorDefecto);
        ini.escribirTexto(s, QStringLiteral("BD"), ServidorMariaDB::baseDatos());
        ini.escribirTexto(s, QStringLiteral("Tabla"), tabla);
        ini.escribirTexto(s, QStringLiteral("Usuario"), usuario);
        ini.escribirCifrado(s, QStringLiteral("Contraseña"), contrasena,
                            semillaConfiguracionPorDefecto);
        ini.escribirTexto(s, QStringLiteral("Protocolo"), protocolo);
        // The log flag lives in the log section, not the client one; sinRegistro turns it off to
        // check that no line is written.
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
    }

    // The store of the real main window (the fixture's window records it otherwise).
    static void guardar(VentanaPrueba& w, const QString& ip) {
        // The qualified name makes a non-virtual call to TformMenuPrincipal's own guardarIPBD.
        // That bypasses any override in VentanaPrueba, so the real path to the server runs.
        w.TformMenuPrincipal::guardarIPBD(ip);
    }

    // USUARIO, CONTRASENA, IPACTUAL, NOMBRECOMPLETO, FECHAALTA, FECHACAMBIO of every row.
    QList<ServidorMariaDB::Fila> filas(const QByteArray& tabla = "ip") const {
        // Rows come in ID order, so index 0 is the first row inserted, and columns are indexed
        // 0..5 in the listed order. A NULL cell is nullopt. The table name goes between backquotes
        // unescaped, so a name holding a backquote must be passed already doubled.
        return servidor_->sql("SELECT USUARIO, CONTRASENA, IPACTUAL, NOMBRECOMPLETO, FECHAALTA, "
                              "FECHACAMBIO FROM `" +
                              tabla + "` ORDER BY ID");
    }

    void registrarAna(const QByteArray& contrasenaClara = "secreta") {
        // Inserts a row like the client dialog's: upper-case ANA, a fixed FECHAALTA, a full name
        // in latin1 and no IPACTUAL. The password is given as a hex literal with a _latin1
        // introducer, so its bytes reach the column unchanged whatever the connection charset.
        servidor_->sql("INSERT INTO ip (USUARIO, CONTRASENA, FECHAALTA, NOMBRECOMPLETO) VALUES "
                       "('ANA', _latin1 X'" +
                       cifrada(contrasenaClara).toHex() +
                       "', '2025-01-02 03:04:05', 'Ana L\xF3pez')");
    }

    static QString ultimaLinea(const TformMenuPrincipal& w) {
        // An empty log gives an empty string, so callers' contains checks fail instead of calling
        // last() on an empty list.
        const QStringList l = w.mLog->lineas();
        return l.isEmpty() ? QString() : l.last();
    }

    // The log's last line is this message, stamped within the last ten seconds: the clock may
    // pass a second between the line being written and the check.
    static bool ultimaLineaReciente(const TformMenuPrincipal& w, const QString& mensaje) {
        // Rebuilds the expected line for each second from now back to ten seconds ago: short date,
        // " - ", long time, then the message as RegistroSucesos bounds it. For example, a line
        // written at 12:00:09 and checked at 12:00:10 matches at s = 1.
        const QString linea = ultimaLinea(w);
        const QDateTime ahora = QDateTime::currentDateTime();
        for (int s = 0; s <= 10; ++s) {
            const QDateTime t = ahora.addSecs(-s);
            if (linea == texto::fechaCorta(t.date()) + QStringLiteral(" - ") +
                             texto::horaLarga(t.time()) +
                             RegistroSucesos::mensajeAcotado(mensaje)) {
                return true;
            }
        }
        // Prints the actual line so that a failed QVERIFY shows what was logged.
        qWarning("last line: %s", qPrintable(linea));
        return false;
    }

private slots:
    // One server process serves the whole run; if it is not running, every test fails with the
    // server's own reason.
    void initTestCase() {
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
    }
    void cleanupTestCase() { servidor_.reset(); }
    void init() {
        // Starts the server again because some tests stop it, then creates an empty ip table,
        // which the row counts in each test assume.
        QVERIFY(servidor_->arrancar());
        servidor_->crearTablaIP();
        e_ = std::make_unique<EntornoPrueba>();
    }
    void cleanup() { e_.reset(); }

    // The three protocols split on how FECHAALTA is written: mysql-4.1 gives a date alone, and the
    // others give a full date-time parameter.
    void primerGuardado_data() {
        QTest::addColumn<QString>("protocolo");
        QTest::newRow("mysql-4.1") << "mysql-4.1";
        QTest::newRow("mysql-4.0") << "mysql-4.0";
        QTest::newRow("mysql-3.20") << "mysql-3.20";
    }
    // First store of a user with no row: the program inserts it with the upper-cased name, the
    // scrambled password, the IP and no full name.
    void primerGuardado() {
        QFETCH(QString, protocolo);
        prepararIni(protocolo, QStringLiteral("ana"), QStringLiteral("secreta"), true);
        auto w = e_->crear();
        // Set beforehand so that its being cleared at the end proves a successful store resets the
        // retry flag.
        w->reintentarBD = true;
        guardar(*w, ip1);

        const auto f = filas();
        QCOMPARE(f.size(), 1);
        QCOMPARE(f[0][0], std::optional<QByteArray>("ANA"));
        QCOMPARE(f[0][1], std::optional<QByteArray>(cifrada("secreta")));
        QCOMPARE(f[0][2], std::optional<QByteArray>(ip1.toLatin1()));
        QCOMPARE(f[0][3], std::nullopt);
        const QDateTime alta = momento(f[0][4]);
        const QDateTime cambio = momento(f[0][5]);
        QVERIFY2(reciente(cambio), f[0][5].value_or("NULL").constData());
        QCOMPARE(alta.date(), cambio.date());
        // Under mysql-4.1, FECHAALTA keeps only the date, so its time is midnight. Under the other
        // protocols it holds the store's moment, within 2 s of FECHACAMBIO.
        if (protocolo == QLatin1String("mysql-4.1")) {
            QCOMPARE(alta.time(), QTime(0, 0)); // the date alone
        } else {
            // A date-time parameter carries the time as well, with no STR_TO_DATE.
            QVERIFY(qAbs(alta.secsTo(cambio)) <= 2);
            QVERIFY(!sentenciasBD::insertarIP(QStringLiteral("ip"), protocolo)
                         .contains(QLatin1String("STR_TO_DATE")));
            QVERIFY(!sentenciasBD::actualizarIP(QStringLiteral("ip"), protocolo)
                         .contains(QLatin1String("STR_TO_DATE")));
        }
        // Status pane 1 reads "en BD" after an insertion and "en Base de Datos" after an update.
        // The tests use this to tell which statement ran.
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en BD correctamente"));
        QVERIFY(ultimaLineaReciente(*w, QStringLiteral(" IP guardada correctamente en Servidor "
                                                       "Base de Datos (el usuario ana se ha "
                                                       "añadido correctamente")));
        QVERIFY(!w->reintentarBD);
    }

    // A row registered by the client dialog is updated, found by the lower-case name.
    void filaRegistrada_data() {
        QTest::addColumn<QString>("protocolo");
        QTest::newRow("mysql-4.1") << "mysql-4.1";
        QTest::newRow("mysql-3.23") << "mysql-3.23";
    }
    // A row registered beforehand is updated twice. The name typed in lower case reaches the
    // upper-case stored name, and FECHAALTA and NOMBRECOMPLETO keep the registration's values.
    void filaRegistrada() {
        QFETCH(QString, protocolo);
        registrarAna();
        prepararIni(protocolo, QStringLiteral("ana"), QStringLiteral("secreta"), true);
        auto w = e_->crear();
        w->reintentarBD = true;
        guardar(*w, ip1);
        guardar(*w, ip2);

        const auto f = filas();
        QCOMPARE(f.size(), 1);
        QCOMPARE(f[0][0], std::optional<QByteArray>("ANA"));
        QCOMPARE(f[0][1], std::optional<QByteArray>(cifrada("secreta")));
        QCOMPARE(f[0][2], std::optional<QByteArray>(ip2.toLatin1()));
        QCOMPARE(f[0][3], std::optional<QByteArray>(QByteArray("Ana L\xF3pez")));
        // The fixed date registrarAna wrote survives both updates; only FECHACAMBIO moves.
        QCOMPARE(f[0][4], std::optional<QByteArray>("2025-01-02 03:04:05"));
        QVERIFY(reciente(momento(f[0][5])));
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en Base de Datos correctamente"));
        QVERIFY(ultimaLineaReciente(
            *w, QStringLiteral(" IP guardada correctamente en Servidor Base de Datos")));
        QVERIFY(!w->reintentarBD);
    }

    // The stored password is "secreta" and the ini gives "Secreta": the comparison is
    // case-sensitive, so the store is refused.
    void contrasenaIncorrecta() {
        registrarAna();
        // Gives the row an IP, so that an overwrite would show up in the comparison with antes.
        servidor_->sql("UPDATE ip SET IPACTUAL = '192.0.2.1'");
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("Secreta"),
                    true);
        auto w = e_->crear();
        const auto antes = filas();
        // Run twice to show a refused store leaves the retry flag set and gives the same status
        // and log line again, without touching the row.
        for (int vez = 0; vez < 2; ++vez) {
            guardar(*w, ip1);
            QCOMPARE(filas(), antes);
            QVERIFY(w->reintentarBD);
            QCOMPARE(w->estado(1),
                     QStringLiteral("Error al guardar IP en BD: contraseña no válida"));
            QVERIFY(ultimaLineaReciente(
                *w, QStringLiteral(
                        " Error al conectar al Servidor de BD: la contraseña del usuario ana no "
                        "es correcta")));
        }
    }

    void sinRegistro_data() {
        QTest::addColumn<QString>("caso");
        QTest::newRow("insercion") << "insercion";
        QTest::newRow("error") << "error";
    }
    // With file logging off, neither a success nor an SQL error (forced by the table name
    // no_existe) adds a log line. The status text and the retry flag still follow the outcome.
    void sinRegistro() {
        QFETCH(QString, caso);
        prepararIni(
            QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"), false,
            caso == QLatin1String("error") ? QStringLiteral("no_existe") : QStringLiteral("ip"));
        auto w = e_->crear();
        // Counted before the store, because the window may already have logged lines when it was
        // built.
        const int lineas = w->mLog->numeroLineas();
        guardar(*w, ip1);
        QCOMPARE(w->mLog->numeroLineas(), lineas);
        QCOMPARE(w->estado(1), caso == QLatin1String("error")
                                   ? QStringLiteral("Error al guardar IP en Base de Datos")
                                   : QStringLiteral("IP guardada en BD correctamente"));
        QCOMPARE(w->reintentarBD, caso == QLatin1String("error"));
    }

    void errorSQL() {
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"),
                    true, QStringLiteral("no_existe"));
        auto w = e_->crear();
        guardar(*w, ip1);
        QVERIFY(w->reintentarBD);
        // The log line names the IP being stored, then the error class in brackets, then the
        // server's text, which names the missing table.
        const QString prefijo = QStringLiteral(" Error al conectar al Servidor de BD ") + ip1 +
                                QStringLiteral(": [EErrorSQL] ");
        QVERIFY2(ultimaLinea(*w).contains(prefijo), qPrintable(ultimaLinea(*w)));
        QVERIFY2(ultimaLinea(*w).contains(QStringLiteral("no_existe")),
                 qPrintable(ultimaLinea(*w)));
    }

    // A password whose scrambled form holds a quote, a backslash and a zero byte.
    void contrasenaDificil() {
        // 8 bytes with an embedded zero; the explicit length keeps the bytes after it, which a
        // plain char* constructor would drop. The clear password is the scrambling of the wanted
        // stored bytes, so the test relies on scrambling twice giving back the input.
        const QByteArray guardada("a'b\\c\0d\"", 8);
        const QString clara = texto::desdeAnsi(cifrada(guardada));
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("luis"), clara, true);
        auto w = e_->crear();
        guardar(*w, ip1);
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en BD correctamente"));
        QCOMPARE(filas()[0][1], std::optional<QByteArray>(guardada));
        guardar(*w, ip2); // the stored password compares equal: an update
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en Base de Datos correctamente"));
        QCOMPARE(filas().size(), 1);

        // A look-up straight through the data module, with the name in mixed case, must find the
        // row the second store updated.
        Tmd m;
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        const auto fila = obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                                        QStringLiteral("Luis"), clara, semillaBDPorDefecto);
        QVERIFY(fila);
        QCOMPARE(fila->ip, ip2);
    }

    // A table name with a backquote and SQL in it names one table, and only that one.
    void tablaConComillas() {
        // A name holding a backquote, a statement separator and a comment marker. registrarAna
        // then puts Ana's row into the plain ip table, so any statement escaping the quoting would
        // show in ip.
        const QString tabla = QStringLiteral("ip`; DROP TABLE ip; --x");
        servidor_->crearTablaIP(tabla);
        registrarAna();
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"),
                    true, tabla);
        auto w = e_->crear();
        guardar(*w, ip1);
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en BD correctamente"));
        // The backquote is doubled because filas places the name between backquotes unescaped. The
        // second count shows ip still has only Ana's row, with no IP.
        QCOMPARE(filas("ip``; DROP TABLE ip; --x").size(), 1);
        QCOMPARE(filas().size(), 1);
        QCOMPARE(filas()[0][2], std::nullopt);
    }

    // The check cycle stores its IP; a server down at one check and up at the next stores the
    // unchanged IP the second time.
    void cicloConServidorCaido() {
        // A local HTTP server serves files from the fixture's folder; the page written next holds
        // the IP the check cycle must find.
        ServidorPrueba http(QStringList{QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        QFile pagina(e_->dir.filePath(QStringLiteral("ip.html")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write("Su IP: " + ip1.toLatin1());
        pagina.close();
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"),
                    true);
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en Servidor BD"),
                             true);
        ini.escribirTexto(seccion::configuracion, QStringLiteral("Intervalo de comprobación"),
                          QStringLiteral("0"));

        // Built as a plain TformMenuPrincipal, so the cycle's store goes to the server through the
        // real path.
        TformMenuPrincipal w(e_->entorno());
        QVERIFY(w.opGuardarBD->isChecked());
        // The server is stopped before the first cycle, so that cycle finds ip1 but cannot store
        // it. The retry flag is set, and the log names the IP and EErrorConexionBD.
        servidor_->parar();
        QVERIFY(comprobarYEsperar(w));
        QVERIFY(w.reintentarBD);
        QCOMPARE(w.estado(1), QStringLiteral("Error al guardar IP en Base de Datos"));
        QVERIFY2(ultimaLinea(w).contains(QStringLiteral(" Error al conectar al Servidor de BD ") +
                                         ip1 + QStringLiteral(": [EErrorConexionBD] ")),
                 qPrintable(ultimaLinea(w)));

        // Once the server is back, the same IP is stored only because the retry flag was set by
        // the failed cycle.
        QVERIFY2(servidor_->arrancar(), qPrintable(servidor_->error()));
        QVERIFY(comprobarYEsperar(w));
        QVERIFY(!w.reintentarBD);
        QCOMPARE(w.estado(1), QStringLiteral("IP guardada en BD correctamente"));
        const auto f = filas();
        QCOMPARE(f.size(), 1);
        QCOMPARE(f[0][2], std::optional<QByteArray>(ip1.toLatin1()));

        // Same IP, nothing to retry: no store.
        servidor_->sql("UPDATE ip SET IPACTUAL = 'sin tocar'");
        QVERIFY(comprobarYEsperar(w));
        QCOMPARE(filas()[0][2], std::optional<QByteArray>("sin tocar"));
    }

    // The store waits in the background: against a port that accepts and never answers, the
    // window goes on; closing it meanwhile ends the wait at once, with no log line, the retry
    // flag as it was and no row written.
    void cerrarDuranteElGuardado() {
        // The listener is never asked for its connections, so the client's connection completes
        // but no greeting ever arrives, and the store waits.
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"),
                    true);
        // Replaces the real server's port written by prepararIni.
        e_->ini().escribirEntero(seccion::clienteBD, QStringLiteral("Puerto"), mudo.serverPort());
        auto w = e_->crear();
        // Shown so that the close at 600 ms has a visible window to close and isVisible can
        // change.
        w->show();
        w->reintentarBD = false;
        const int lineasAntes = static_cast<int>(w->mLog->lineas().size());
        // A 50 ms heartbeat: at 600 ms about 12 ticks are due, so at least 8 proves the event loop
        // kept running while guardar waited.
        int tics = 0;
        QTimer latido;
        connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
        latido.start(50);
        // Closing at 600 ms must end the wait. guardar returns within 2 s, the status stays at its
        // in-progress text, and there is no new log line, the retry flag stays false and no row is
        // written.
        QTimer::singleShot(600, w.get(), [&] { w->close(); });
        QElapsedTimer reloj;
        reloj.start();
        guardar(*w, ip1);
        const qint64 ms = reloj.elapsed();
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
        QVERIFY2(tics >= 8, qPrintable(QString::number(tics)));
        QVERIFY(!w->isVisible());
        QVERIFY(!w->reintentarBD);
        QCOMPARE(static_cast<int>(w->mLog->lineas().size()), lineasAntes);
        QCOMPARE(w->estado(1), QStringLiteral("Guardando nueva IP en Base de Datos"));
        QVERIFY(filas().isEmpty());
    }

    // The main window's actions open their dialogs; the client and set-up dialogs are followed
    // by a reload of the settings, the look-up dialog is not.
    void acciones() {
        auto w = e_->crear();
        w->opGuardarBD->click();
        QString abierto;
        // Schedules a zero-delay shot that runs inside the dialog's own modal loop. It records the
        // active modal widget's object name, or "ninguno", then hands the widget to responder. It
        // must be armed before each trigger, because the trigger blocks until the dialog closes.
        auto alAbrir = [&](auto responder) {
            QTimer::singleShot(0, [&abierto, responder] {
                QWidget* d = QApplication::activeModalWidget();
                abierto = d ? d->objectName() : QStringLiteral("ninguno");
                responder(d);
            });
        };
        // Fills the client dialog and saves it; any other dialog is closed so that the test cannot
        // hang on it.
        alAbrir([](QWidget* d) {
            auto* c = qobject_cast<TformConfiguracionClienteBD*>(d);
            if (!c) {
                if (d) {
                    d->close();
                }
                return;
            }
            c->txtUsuarioServidorBD->setText(QStringLiteral("pepe"));
            c->txtIPServidor->setText(QStringLiteral("bd.example.net"));
            c->usuarioModificado = false; // not stored in the table: no question
            c->bGuardarClick();
        });
        w->actConfigurarServidorBD->trigger();
        QCOMPARE(abierto, QStringLiteral("formConfiguracionClienteBD"));
        // After the client dialog, the global settings and the window's info label show the saved
        // user and server, which proves the reload ran.
        QCOMPARE(ConfiguracionGlobal.bdUsuarioIP, QStringLiteral("pepe"));
        QCOMPARE(w->lInfoServidorBD->text(), QStringLiteral("pepe : bd.example.net"));

        auto cerrar = [](QWidget* d) {
            if (d) {
                d->close();
            }
        };
        alAbrir(cerrar);
        w->actConfigurarServidorBDActual->trigger();
        QCOMPARE(abierto, QStringLiteral("formConfigurarServidorBDActual"));

        // The ini's IP user changes before the look-up dialog opens. ConfiguracionGlobal still
        // reading "pepe" afterwards shows that this dialog did not reload the settings.
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::clienteBD, QStringLiteral("Usuario"), QStringLiteral("otro"));
        alAbrir(cerrar);
        w->actObtenerIPBD->trigger();
        QCOMPARE(abierto, QStringLiteral("formObtenerIPBD"));
        QCOMPARE(ConfiguracionGlobal.bdUsuarioIP, QStringLiteral("pepe"));
    }

    // Columns: the user name typed, the scrambled bytes passed as the clear password, and whether
    // a row must come back.
    void busqueda_data() {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QByteArray>("contrasena");
        QTest::addColumn<bool>("encontrada");
        // Ana's password scrambles to "clave".
        QTest::newRow("exacta") << "ANA" << cifrada("clave") << true;
        QTest::newRow("usuario en minusculas") << "ana" << cifrada("clave") << true;
        QTest::newRow("contraseña mala") << "ana" << cifrada("clava") << false;
        QTest::newRow("usuario que no existe") << "pepe" << cifrada("clave") << false;
        // Scrambled, it differs from the stored bytes only in letter case: the column's
        // case-insensitive collation would take it for the same.
        QTest::newRow("cifrada distinta solo en mayusculas") << "ana" << cifrada("CLAVE") << false;
    }
    // ANAB is a second user whose name begins with ANA; the check on fila->usuario proves it is
    // never the row returned.
    void busqueda() {
        QFETCH(QString, usuario);
        QFETCH(QByteArray, contrasena);
        QFETCH(bool, encontrada);
        // The row holds the scrambling of cifrada("clave"). The look-up scrambles the password it
        // is given, so passing cifrada("clave") matches it.
        registrarAna(cifrada("clave"));
        servidor_->sql("INSERT INTO ip (USUARIO, CONTRASENA) VALUES ('ANAB', 'x')");
        servidor_->sql("UPDATE ip SET IPACTUAL = '192.0.2.9', FECHACAMBIO = '2026-03-05 07:08:09' "
                       "WHERE USUARIO = 'ANA'");
        Tmd m;
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        const auto fila = obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                                        usuario, texto::desdeAnsi(contrasena), semillaBDPorDefecto);
        QCOMPARE(fila.has_value(), encontrada);
        if (fila) {
            QCOMPARE(fila->usuario, QStringLiteral("ANA"));
            QCOMPARE(fila->ip, QStringLiteral("192.0.2.9"));
            QCOMPARE(fila->otroDato, QStringLiteral("Ana López"));
            // fechaCambio comes back from the server's DATETIME, formatted with the program's
            // short date and long time joined by a space.
            QCOMPARE(fila->fechaCambio, texto::fechaCorta(QDate(2026, 3, 5)) + QLatin1Char(' ') +
                                            texto::horaLarga(QTime(7, 8, 9)));
        }
    }

    // A table in another charset than the connection's (utf8mb4, as Debian's server and the
    // older creation texts make it): the program registers the user and stores the IP, and
    // the look-up finds the row by its password, while a password differing only in letter
    // case still finds nothing.
    void tablaEnOtroJuego_data() {
        // For each charset there are three rows: the exact password, the same letters in another
        // case, and one letter changed; only the first may find the row.
        QTest::addColumn<QByteArray>("juego");
        QTest::addColumn<QString>("contrasena");
        QTest::addColumn<bool>("encontrada");
        for (const char* juego : {"latin1", "utf8mb4"}) {
            QTest::addRow("%s, la misma", juego) << QByteArray(juego) << "Secreta ñ" << true;
            QTest::addRow("%s, otras mayusculas", juego)
                << QByteArray(juego) << "secreta ñ" << false;
            QTest::addRow("%s, otra", juego) << QByteArray(juego) << "Secreto ñ" << false;
        }
    }
    void tablaEnOtroJuego() {
        QFETCH(QByteArray, juego);
        QFETCH(QString, contrasena);
        QFETCH(bool, encontrada);
        const QString clave = QStringLiteral("Secreta ñ");
        // The bytes the column must hold for this password; the check below needs some of them at
        // 0x80 or above.
        const QByteArray guardada = contrasenaBD(clave, semillaBDPorDefecto);
        // The fault needs bytes that latin1 and UTF-8 write differently.
        QVERIFY(std::any_of(guardada.cbegin(), guardada.cend(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
        // Recreates ip in the given charset, replacing the table init made.
        servidor_->crearTablaIP(QStringLiteral("ip"), juego);

        Tmd m;
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        // Registration inserts the row first, so the following store must find it by its password
        // and update it, not insert a second row.
        QCOMPARE(registrarUsuarioBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                                    QStringLiteral("marta"), clave, QStringLiteral("Marta"),
                                    semillaBDPorDefecto),
                 RegistroUsuarioBD::Insertado);
        const DatosGuardadoBD g{d, QStringLiteral("ip"), QStringLiteral("marta"), clave,
                                semillaBDPorDefecto};
        QCOMPARE(guardarIPEnBD(m.bd, m.tcConsulta, g, ip1).tipo,
                 ResultadoGuardadoBD::Tipo::Actualizado);
        // Converting to latin1 reads the stored bytes back in one form whatever the column's
        // charset, so both tables compare against the same bytes.
        QCOMPARE(servidor_->sql("SELECT CONVERT(CONTRASENA USING latin1) FROM ip")[0][0],
                 std::optional<QByteArray>(guardada));

        const auto fila = obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                                        QStringLiteral("Marta"), contrasena, semillaBDPorDefecto);
        QCOMPARE(fila.has_value(), encontrada);
        if (fila) {
            QCOMPARE(fila->usuario, QStringLiteral("MARTA"));
            QCOMPARE(fila->ip, ip1);
            QCOMPARE(fila->otroDato, QStringLiteral("Marta"));
        }
    }

    // The store takes "Exigir conexión segura" of [Cliente BD]: the test server offers no TLS,
    // so nothing is stored and the log says why.
    void guardadoExigeTLS() {
        // The store must fail before writing anything. The retry flag is set, and the log gives
        // the reason.
        prepararIni(QStringLiteral("mysql-4.1"), QStringLiteral("ana"), QStringLiteral("secreta"),
                    true);
        e_->ini().escribirBooleano(seccion::clienteBD, QStringLiteral("Exigir conexión segura"),
                                   true);
        auto w = e_->crear();
        guardar(*w, ip1);
        QVERIFY(w->reintentarBD);
        QVERIFY2(ultimaLinea(*w).contains(QStringLiteral("se exige conexión segura")),
                 qPrintable(ultimaLinea(*w)));
        QCOMPARE(filas().size(), 0);
    }

    // Names that the column's collation takes as equal (ÉMILE, EMILE) are not one user: EMILE's
    // store neither reads nor overwrites ÉMILE's row, even with the same password, and the
    // look-up of EMILE does not show ÉMILE's row.
    void usuariosExactos() {
        // Registers Émile through the data module, then tries EMILE in three ways: a store, a
        // registration and a look-up.
        Tmd m;
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        const QString clave = QStringLiteral("misma");
        QCOMPARE(registrarUsuarioBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                                    QStringLiteral("Émile"), clave, QStringLiteral("Émile Zola"),
                                    semillaBDPorDefecto),
                 RegistroUsuarioBD::Insertado);
        // The store as "emile" reaches ÉMILE's row through the collation but is refused with an
        // error naming case or accents, and the row keeps no IP.
        const DatosGuardadoBD g{d, QStringLiteral("ip"), QStringLiteral("emile"), clave,
                                semillaBDPorDefecto};
        const ResultadoGuardadoBD r = guardarIPEnBD(m.bd, m.tcConsulta, g, ip1);
        QCOMPARE(r.tipo, ResultadoGuardadoBD::Tipo::Error);
        QVERIFY2(r.mensaje.contains(QStringLiteral("difiere en mayúsculas o acentos")),
                 qPrintable(r.mensaje));
        const auto f = filas();
        QCOMPARE(f.size(), 1);
        QCOMPARE(f[0][0], std::optional<QByteArray>("\xC9MILE"));
        QCOMPARE(f[0][2], std::nullopt); // ÉMILE's row untouched
        QString registro;
        // Registering EMILE is refused because the table's key, under its collation, already holds
        // ÉMILE; the full name stays as it was.
        try {
            registrarUsuarioBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                               QStringLiteral("EMILE"), clave, QStringLiteral("otro"),
                               semillaBDPorDefecto);
        } catch (const ErrorPellumbra& e) {
            registro = e.mensaje();
        }
        QVERIFY2(registro.contains(QStringLiteral("Ya hay una fila con esa clave")),
                 qPrintable(registro));
        QCOMPARE(filas()[0][3], std::optional<QByteArray>("\xC9mile Zola"));
        // The look-up needs the name to match exactly once upper-cased: "emile" finds nothing, and
        // "émile" finds the row.
        QVERIFY(!obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                               QStringLiteral("emile"), clave, semillaBDPorDefecto));
        QVERIFY(obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d, QStringLiteral("ip"),
                              QStringLiteral("émile"), clave, semillaBDPorDefecto));
    }

    // A hand-edited user name longer than the column is cut to its 20 characters on load, as
    // the dialog's box does: one row, found again at the next store (a strict server refused
    // every store, a lax one inserted a new cut row each time).
    void usuarioLargo() {
        // 24 characters, four more than the 20-character column.
        const QString largo = QStringLiteral("usuario-de-veinticinco-c");
        prepararIni(QStringLiteral("mysql-4.1"), largo, QStringLiteral("secreta"), true);
        auto w = e_->crear();
        guardar(*w, ip1);
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en BD correctamente"));
        guardar(*w, ip2);
        QCOMPARE(w->estado(1), QStringLiteral("IP guardada en Base de Datos correctamente"));
        const auto f = filas();
        QCOMPARE(f.size(), 1);
        // The expected name is the first 20 characters in the form usuarioBD gives them.
        QCOMPARE(f[0][0], std::optional<QByteArray>(usuarioBD(largo.left(20)).toLatin1()));
        QCOMPARE(f[0][2], std::optional<QByteArray>(ip2.toLatin1()));
    }

    // Two PCs of one user storing for the first time at once: one inserts, the other, which
    // lost the race on the key (1062), is retried at once and updates the row; both succeed
    // and there is one row.
    void mismoUsuarioALaVez() {
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        int reintentadas = 0;
        for (int ronda = 0; ronda < 20; ++ronda) {
            const QString usuario = QStringLiteral("doble%1").arg(ronda);
            // Each thread counts itself in and spins until both have arrived, so the two first
            // stores start as close together as the scheduler allows. Each thread has its own Tmd,
            // and so its own connection.
            std::atomic<int> listos{0};
            ResultadoGuardadoBD r[2];
            std::vector<std::thread> t;
            for (int k = 0; k < 2; ++k) {
                t.emplace_back([&, k] {
                    Tmd m;
                    const DatosGuardadoBD g{d, QStringLiteral("ip"), usuario,
                                            QStringLiteral("clave"), semillaBDPorDefecto};
                    ++listos;
                    while (listos.load() < 2) {
                        std::this_thread::yield();
                    }
                    // The threads store different IPs. Only the outcome types and the row count
                    // are checked, not which IP wins.
                    r[k] = guardarIPEnBD(m.bd, m.tcConsulta, g, k ? ip1 : ip2);
                });
            }
            for (std::thread& h : t) {
                h.join();
            }
            for (const ResultadoGuardadoBD& x : r) {
                QVERIFY2(!x.fallo(), qPrintable(x.mensaje));
                // Only reported through qInfo, not asserted, because the key race does not happen
                // in every round.
                reintentadas += x.reintentos.isEmpty() ? 0 : 1;
            }
            QVERIFY(!(r[0].tipo == ResultadoGuardadoBD::Tipo::Insertado &&
                      r[1].tipo == ResultadoGuardadoBD::Tipo::Insertado));
            // Exactly one row under the upper-cased name, whichever thread inserted it.
            QCOMPARE(servidor_->sql("SELECT COUNT(*) FROM ip WHERE USUARIO = '" +
                                    usuario.toUpper().toLatin1() + "'")[0][0],
                     std::optional<QByteArray>("1"));
        }
        qInfo("%d de 20 rondas con un reintento", reintentadas);
    }

    // A burst of first stores of different users, many at once, on the table made with the
    // program's own creation text: each inserts its row. With the old hash user key most of
    // them failed with a deadlock (1213).
    void primerosGuardadosALaVez() {
        // 32 threads of 8 distinct users make 256 first stores. Each must be Insertado, and the
        // table must end with 256 rows.
        constexpr int hilos = 32;
        constexpr int porHilo = 8;
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                ServidorMariaDB::host(),
                                servidor_->puertoTexto(),
                                ServidorMariaDB::baseDatos(),
                                ServidorMariaDB::usuario(),
                                ServidorMariaDB::contrasena(),
                                {}};
        // One list per thread, so that no two threads append to the same list; the lists are
        // merged after the joins.
        std::vector<QStringList> fallos(hilos);
        std::atomic<int> listos{0};
        std::vector<std::thread> t;
        for (int h = 0; h < hilos; ++h) {
            t.emplace_back([&, h] {
                Tmd m;
                ++listos;
                while (listos.load() < hilos) {
                    std::this_thread::yield(); // all start together
                }
                for (int k = 0; k < porHilo; ++k) {
                    const DatosGuardadoBD g{d, QStringLiteral("ip"),
                                            QStringLiteral("pc%1-%2").arg(h).arg(k),
                                            QStringLiteral("clave"), semillaBDPorDefecto};
                    const ResultadoGuardadoBD r = guardarIPEnBD(m.bd, m.tcConsulta, g, ip1);
                    if (r.tipo != ResultadoGuardadoBD::Tipo::Insertado) {
                        // Any outcome other than Insertado counts, including Actualizado, which
                        // would mean two of these distinct users met on one row.
                        fallos[static_cast<size_t>(h)] << r.mensaje;
                    }
                }
            });
        }
        for (std::thread& h : t) {
            h.join();
        }
        QStringList todos;
        for (const QStringList& f : fallos) {
            todos << f;
        }
        QVERIFY2(
            todos.isEmpty(),
            qPrintable(
                QStringLiteral("%1 fallos, el primero: %2").arg(todos.size()).arg(todos.value(0))));
        QCOMPARE(servidor_->sql("SELECT COUNT(*) FROM ip")[0][0],
                 std::optional<QByteArray>(QByteArray::number(hilos * porHilo)));
    }
};

// With QtWidgets included, QTEST_MAIN creates a QApplication, which the windows and dialogs above
// need.
QTEST_MAIN(TstBDGuardar)
#include "tst_bd_guardar.moc"
