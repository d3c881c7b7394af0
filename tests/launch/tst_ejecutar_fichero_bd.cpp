// The remote launch window against a private MariaDB server: the look-up on `bdIP`, its
// warnings and errors, the connection test, and a launch with the IP read from the table.
#include "Cifrado.h"
#include "Configuracion.h"
#include "Constantes.h"
#include "Registro.h"
#include "ServidorMariaDB.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadEjecutarFichero.h"
#include "UnidadProgreso.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

class TstEjecutarFicheroBD : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Tmd> md_;

    std::unique_ptr<TformEjecutarFichero> crear() {
        auto w = std::make_unique<TformEjecutarFichero>(
            dir_->filePath(QStringLiteral("pellumbra-publica.ini")), *md_, nullptr);
        w->txtIPServidor->setText(ServidorMariaDB::host());
        w->txtPuerto->setText(servidor_->puertoTexto());
        w->txtUsuarioBDIP->setText(ServidorMariaDB::usuario());
        w->txtContrasenaBDIP->setText(ServidorMariaDB::contrasena());
        w->txtBD->setText(ServidorMariaDB::baseDatos());
        w->txtProtocolo->setEditText(QStringLiteral("mysql-4.1"));
        w->txtTabla->setEditText(QStringLiteral("ip"));
        w->txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        w->txtContrasenaServidorBD->setText(QStringLiteral("secreta"));
        return w;
    }

private slots:
    void initTestCase() {
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
    }
    void cleanupTestCase() { servidor_.reset(); }
    void init() {
        servidor_->crearTablaIP();
        servidor_->insertarUsuariosConsulta();
        dir_ = std::make_unique<QTemporaryDir>();
        md_ = std::make_unique<Tmd>();
        ConfiguracionGlobal = DatosConfiguracion();
    }
    void cleanup() {
        md_.reset();
        dir_.reset();
    }

    // The row of that user name (any case) and password fills the three fields.
    void obtenerIPLlenaLosCampos() {
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->bObtenerIPClick();
        QVERIFY(cajas.recibidos().isEmpty());
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("192.0.2.9"));
        QCOMPARE(w->txtFecha->text(), texto::fechaCorta(QDate(2026, 3, 5)) + QLatin1Char(' ') +
                                          texto::horaLarga(QTime(7, 8, 9)));
        QCOMPARE(w->txtOtroDato->text(), QStringLiteral("Ana López"));
        QVERIFY(!w->gIP->isHidden());
        QVERIFY(!md_->bdIP.conectado());
        QVERIFY(!md_->bd.conectado()); // the main connection is never touched
        QVERIFY(!QGuiApplication::overrideCursor());

        // NULL columns read as empty text.
        w->txtUsuarioServidorBD->setText(QStringLiteral("Luis"));
        w->txtContrasenaServidorBD->setText(QStringLiteral("otra"));
        w->bObtenerIPClick();
        QVERIFY(cajas.recibidos().isEmpty());
        QCOMPARE(w->txtIPObtenida->text(), QString());
        QCOMPARE(w->txtFecha->text(), QString());
        QCOMPARE(w->txtOtroDato->text(), QString());
    }

    // No row for that name and password: a warning, the IP field keeps its value.
    void usuarioOContrasenaIncorrectos_data() {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("contrasena");
        QTest::newRow("contraseña") << "ana"
                                    << "SECRETA";
        QTest::newRow("usuario") << "pedro"
                                 << "secreta";
        QTest::newRow("comilla") << "ana' OR '1'='1"
                                 << "x' OR '1'='1";
    }
    void usuarioOContrasenaIncorrectos() {
        QFETCH(QString, usuario);
        QFETCH(QString, contrasena);
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->txtIPObtenida->setText(QStringLiteral("10.0.0.1"));
        w->txtUsuarioServidorBD->setText(usuario);
        w->txtContrasenaServidorBD->setText(contrasena);
        w->bObtenerIPClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Aviso);
        QCOMPARE(cajas.recibidos()[0].texto, QStringLiteral("El usuario ") + usuario +
                                                 QStringLiteral(" no existe o la contraseña es "
                                                                "incorrecta."));
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("10.0.0.1"));
        QVERIFY(w->gIP->isHidden());
        QVERIFY(!md_->bdIP.conectado());
    }

    // A port that is not a number, a server that is not there, a table that does not exist:
    // the error box, the normal cursor, bdIP disconnected, the IP field unchanged.
    void erroresDeLaConsulta_data() {
        QTest::addColumn<QString>("puerto");
        QTest::addColumn<QString>("tabla");
        QTest::newRow("puerto no numérico") << "33a6"
                                            << "ip";
        QTest::newRow("sin servidor") << ""
                                      << "ip";
        QTest::newRow("tabla inexistente") << "*"
                                           << "no_existe";
    }
    void erroresDeLaConsulta() {
        QFETCH(QString, puerto);
        QFETCH(QString, tabla);
        QTcpServer libre;
        QVERIFY(libre.listen(QHostAddress::LocalHost, 0));
        const QString cerrado = QString::number(libre.serverPort());
        libre.close();
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->txtPuerto->setText(
            puerto.isEmpty() ? cerrado
                             : (puerto == QLatin1String("*") ? servidor_->puertoTexto() : puerto));
        w->txtTabla->setEditText(tabla);
        w->txtIPObtenida->setText(QStringLiteral("10.0.0.1"));
        w->bObtenerIPClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Error);
        QVERIFY(!cajas.recibidos()[0].texto.isEmpty());
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("10.0.0.1"));
        QVERIFY(!md_->bdIP.conectado());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A launch that checks the IP first starts the program with the address from the table;
    // a look-up that fails stops the launch.
    void ejecutarConLaIPDeLaTabla() {
        Registro registro;
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->txtFichero->setText(Registro::programa());
        w->txtParametros->setText(QStringLiteral("/v:<<<IP>>>:3389 /f"));
        w->opComprobarIP->setChecked(true);
        w->bEjecutarClick();
        QVERIFY(cajas.recibidos().isEmpty());
        const auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, (QStringList{"/v:192.0.2.9:3389", "/f"}));
        QCOMPARE(w->estado(), QStringLiteral("El fichero se ha ejecutado correctamente"));

        registro.olvidar();
        w->txtTabla->setEditText(QStringLiteral("no_existe"));
        w->bEjecutarClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Error);
        QVERIFY(!w->progreso());
        QVERIFY(registro.nadaIniciado());
    }

    // While a launch's look-up waits on a server that never answers, the progress window is on
    // screen with its text and gets painted, "&Ejecutar" is disabled and the window goes on;
    // closing the window then gives the look-up up at once and launches nothing.
    void cerrarDuranteLaConsultaNoLanza() {
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        Registro registro;
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->txtPuerto->setText(QString::number(mudo.serverPort()));
        w->txtFichero->setText(Registro::programa());
        w->txtParametros->setText(QStringLiteral("/v:<<<IP>>>"));
        w->opComprobarIP->setChecked(true);
        w->show();
        // Counts the progress window's paints while it waits.
        struct Pintadas : QObject {
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                n += e->type() == QEvent::Paint;
                return false;
            }
        } pintadas;
        QString texto;
        bool visible = false, ejecutarActivo = true;
        QTimer::singleShot(100, w.get(), [&] {
            if (TformProgreso* p = w->progreso()) {
                p->lInfo->installEventFilter(&pintadas);
                p->lInfo->update();
            }
        });
        QTimer::singleShot(700, w.get(), [&] {
            if (TformProgreso* p = w->progreso()) {
                visible = p->isVisible();
                texto = p->texto();
            }
            ejecutarActivo = w->bEjecutar->isEnabled();
            w->close();
        });
        QElapsedTimer reloj;
        reloj.start();
        w->bEjecutarClick();
        const qint64 ms = reloj.elapsed();
        QVERIFY(visible);
        QCOMPARE(texto, QStringLiteral("Obteniendo IP pública, espere por favor..."));
        QVERIFY2(pintadas.n >= 1, qPrintable(QString::number(pintadas.n)));
        QVERIFY(!ejecutarActivo);
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
        QVERIFY(!w->progreso());
        QVERIFY(cajas.recibidos().isEmpty());
        QTest::qWait(300);
        QVERIFY(registro.nadaIniciado());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // "&Probar": the information box, the table list emptied (the typed name stays), the
    // connection left open; a failure leaves the list as it was.
    void probarConexion() {
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->txtTabla->addItems({QStringLiteral("vieja1"), QStringLiteral("vieja2")});
        w->txtTabla->setEditText(QStringLiteral("ip"));
        w->bProbarClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Informacion);
        QCOMPARE(cajas.recibidos()[0].texto, QStringLiteral("Conexión realizada correctamente."));
        QCOMPARE(w->txtTabla->count(), 0);
        QCOMPARE(w->txtTabla->currentText(), QStringLiteral("ip"));
        QVERIFY(md_->bdIP.conectado());
        QCOMPARE(md_->tc.Connection, &md_->bdIP);

        w->txtTabla->addItems({QStringLiteral("vieja1")});
        w->txtContrasenaBDIP->setText(QStringLiteral("mala"));
        w->bProbarClick();
        QCOMPARE(cajas.recibidos().size(), 2);
        QCOMPARE(cajas.recibidos()[1].icono, mensajes::Icono::Error);
        QCOMPARE(w->txtTabla->count(), 1);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(TstEjecutarFicheroBD)
#include "tst_ejecutar_fichero_bd.moc"
