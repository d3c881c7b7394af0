// The three database dialogs against a private MariaDB server: the client settings dialog,
// the look-up dialog and the server set-up dialog.
#include "Cifrado.h"
#include "Configuracion.h"
#include "ControlesBD.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "ServidorMariaDB.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadConfiguracionClienteBD.h"
#include "UnidadConfigurarServidorBDActual.h"
#include "UnidadModuloDatos.h"
#include "UnidadObtenerIPBD.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Runs f and returns the class name of any ErrorPellumbra it throws, or an empty string when
// nothing is thrown. Other exception types pass through. Tests compare the result with an expected
// class, and in servidorCrearTabla an empty expected value means the action must succeed.
template <typename F> QString claseError(F&& f) {
    try {
        f();
    } catch (const ErrorPellumbra& e) {
        return e.clase();
    }
    return {};
}

// Copies every item text of the combo box and sorts the copy, so comparisons do not depend on the
// order in which the dialog filled the list.
QStringList elementos(const QComboBox* c) {
    QStringList r;
    for (int i = 0; i < c->count(); ++i) {
        r << c->itemText(i);
    }
    r.sort();
    return r;
}

// Encrypts with semillaBDPorDefecto, the seed the client dialog is expected to use for the
// CONTRASENA column. This lets a row be compared byte for byte with the plain password that was
// typed.
QByteArray cifrada(const QByteArray& clara) {
    return cifrarBytes(clara, semillaBDPorDefecto);
}

} // namespace

// One MariaDB server serves the whole run, started in initTestCase. Each test slot gets a freshly
// created ip table, a new temporary folder holding the settings path, and a new Tmd, all built in
// init and dropped in cleanup.
class TstBDDialogos : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;
    // Per-test folder holding the settings file. Resetting it in cleanup removes the folder, so
    // the next test starts with no settings file at all.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Tmd> md_;
    // Path of the settings file inside dir_. It does not exist until a dialog writes it, which
    // lets tests use QFile::exists to prove that nothing was saved.
    QString ini_;

    // Connection boxes pointed at the test server.
    template <typename D> void conectarA(D& d) {
        // Used with all three dialogs, since each exposes boxes with these names. Host, user,
        // password and database come from static members, while the port is read from the running
        // instance.
        d.txtIPServidor->setText(ServidorMariaDB::host());
        d.txtPuerto->setText(servidor_->puertoTexto());
        d.txtUsuario->setText(ServidorMariaDB::usuario());
        d.txtContrasena->setText(ServidorMariaDB::contrasena());
        d.txtBD->setText(ServidorMariaDB::baseDatos());
    }
    // The table box is filled with setEditText, so this helper fits the dialogs whose txtTabla is
    // a combo box. The server dialog's txtTabla takes setText instead.
    template <typename D> void conectarConTabla(D& d) {
        conectarA(d);
        d.txtTabla->setEditText(QStringLiteral("ip"));
    }

    // Columns come back in this fixed order: 0 USUARIO, 1 CONTRASENA, 2 IPACTUAL, 3
    // NOMBRECOMPLETO, 4 FECHAALTA, 5 FECHACAMBIO. NULL shows as std::nullopt, and ORDER BY ID
    // makes the row order deterministic.
    QList<ServidorMariaDB::Fila> filas() const {
        return servidor_->sql("SELECT USUARIO, CONTRASENA, IPACTUAL, NOMBRECOMPLETO, FECHAALTA, "
                              "FECHACAMBIO FROM ip ORDER BY ID");
    }
    // Returns "<ninguna>" when the key is absent. This lets a test tell a key that was never
    // written from one written as an empty string.
    QString clave(const QString& seccion, const QString& nombre) const {
        return FicheroIni(ini_).leerTexto(seccion, nombre, QStringLiteral("<ninguna>"));
    }

private slots:
    // If the server did not come up, QVERIFY2 fails here with the server's own error text, and
    // none of the tests run against it.
    void initTestCase() {
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
    }
    void cleanupTestCase() { servidor_.reset(); }
    // Recreating the ip table before every test keeps rows written by one test from reaching the
    // next. The temporary folder is also made anew, so the settings path always points into an
    // empty folder.
    void init() {
        servidor_->crearTablaIP();
        dir_ = std::make_unique<QTemporaryDir>();
        ini_ = dir_->filePath(QStringLiteral("pellumbra-publica.ini"));
        md_ = std::make_unique<Tmd>();
    }
    // Destroys the per-test objects. Removing dir_ deletes whatever settings file the test wrote.
    void cleanup() {
        md_.reset();
        dir_.reset();
    }

    // ---- TformConfiguracionClienteBD ----

    void clienteSinCambios() {
        // cajas records each message box raised while it lives, with its text and icon, and
        // answers questions with the button it is given. Tests read the list through recibidos().
        soporte::CapturaMensajes cajas;
        TformConfiguracionClienteBD d(ini_, *md_);
        // On an untouched dialog the protocol label starts empty.
        QVERIFY(d.lInfoProtocolo->text().isEmpty());
        QVERIFY(d.sb->isHidden());
        // With nothing edited, closing asks nothing and accepts. Every key is still written, with
        // the defaults the dialog loaded.
        d.bGuardarClick();
        QVERIFY(cajas.recibidos().isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const QString& s = seccion::clienteBD;
        // The defaults written for an empty settings file: port 3306, connection user "bdcorvelt",
        // table "ip", protocol "mysql-4.1", and empty strings for the user, password and name
        // keys.
        QCOMPARE(clave(s, QStringLiteral("Servidor")), controlesBD::servidorPorDefecto());
        QCOMPARE(clave(s, QStringLiteral("Puerto")), QStringLiteral("3306"));
        QCOMPARE(clave(s, QStringLiteral("Usuario conexión")), QStringLiteral("bdcorvelt"));
        QCOMPARE(clave(s, QStringLiteral("Contraseña conexión")), QString());
        QCOMPARE(clave(s, QStringLiteral("BD")), QString());
        QCOMPARE(clave(s, QStringLiteral("Tabla")), QStringLiteral("ip"));
        QCOMPARE(clave(s, QStringLiteral("Usuario")), QString());
        QCOMPARE(clave(s, QStringLiteral("Contraseña")), QString());
        QCOMPARE(clave(s, QStringLiteral("Nombre usuario completo")), QString());
        QCOMPARE(clave(s, QStringLiteral("Protocolo")), QStringLiteral("mysql-4.1"));
    }

    // Answering No to the question on close still saves the settings and the user data locally,
    // but puts no row in the database.
    void clienteGuardaYRecarga() {
        soporte::CapturaMensajes cajas;
        {
            TformConfiguracionClienteBD d(ini_, *md_);
            conectarConTabla(d);
            d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
            d.txtContrasenaServidorBD->setText(QStringLiteral("secreta"));
            d.txtNombreCompleto->setText(QStringLiteral("Ana López"));
            d.txtProtocolo->setEditText(QStringLiteral("mysql-3.23"));
            // The answer has to be set before the click, since the question is asked inside
            // bGuardarClick.
            cajas.ponerRespuesta(QMessageBox::No);
            d.bGuardarClick();
            QCOMPARE(cajas.recibidos().size(), 1); // the question, answered No
            // No row at all: answering No skipped the database write.
            QCOMPARE(filas().size(), 0);
        }
        FicheroIni ini(ini_);
        // In the client section the user password is stored encrypted with the configuration seed,
        // not the database seed used for the table column.
        QCOMPARE(ini.leerCifrado(seccion::clienteBD, QStringLiteral("Contraseña"),
                                 semillaConfiguracionPorDefecto),
                 QStringLiteral("secreta"));
        DatosConfiguracion c;
        // Reading the file back through leerConfiguracion checks that the dialog writes the very
        // keys the program's loader reads. The "x" path only places the program paths inside the
        // temporary folder.
        leerConfiguracion(ini, RutasPrograma::para(dir_->filePath(QStringLiteral("x"))), c);
        QCOMPARE(c.bdUsuarioIP, QStringLiteral("ana"));
        QCOMPARE(c.bdContrasenaIP, QStringLiteral("secreta"));
        // Both passwords and the port survive the round trip. The port comes back as the number
        // the test server listens on.
        QCOMPARE(c.bdContrasenaConexion, ServidorMariaDB::contrasena());
        QCOMPARE(c.bdPuerto, int(servidor_->puerto()));
        QCOMPARE(c.bdProtocolo, QStringLiteral("mysql-3.23"));

        // A second dialog loads the saved values. Loading does not set the modified flags, so
        // opening and closing it would ask nothing.
        TformConfiguracionClienteBD otra(ini_, *md_);
        QCOMPARE(otra.txtNombreCompleto->text(), QStringLiteral("Ana López"));
        QCOMPARE(otra.txtContrasenaServidorBD->text(), QStringLiteral("secreta"));
        QVERIFY(!otra.usuarioModificado && !otra.contrasenaModificada && !otra.nombreModificado);
    }

    // Two rows, each leaving exactly one of the two required fields empty.
    void clienteSinUsuarioOContrasena_data() {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("contrasena");
        QTest::newRow("sin usuario") << ""
                                     << "secreta";
        QTest::newRow("sin contraseña") << "ana"
                                        << "";
    }
    void clienteSinUsuarioOContrasena() {
        QFETCH(QString, usuario);
        QFETCH(QString, contrasena);
        soporte::CapturaMensajes cajas;
        TformConfiguracionClienteBD d(ini_, *md_);
        // Any attempt to connect would throw on this port. The test only passes if the empty-field
        // check stops the action before a connection is tried.
        d.txtPuerto->setText(QStringLiteral("no es un puerto")); // any connection would throw
        d.txtUsuarioServidorBD->setText(usuario);
        d.txtContrasenaServidorBD->setText(contrasena);
        d.bGuardarUsuarioClick();
        // The single box is the warning about the missing user or password. No question is asked
        // before it.
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(
            cajas.recibidos()[0].texto,
            QStringLiteral("Debe introducir el usuario y contraseña en el que se guardará la IP."));
        // The check comes before any connection, so the data module stays disconnected.
        QVERIFY(!md_->bd.conectado());
    }

    // Covers the first save of a new user, then an update of the same user, then a close that no
    // longer asks.
    void clienteRegistraActualizaYRechaza() {
        soporte::CapturaMensajes cajas;
        TformConfiguracionClienteBD d(ini_, *md_);
        conectarConTabla(d);
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        d.txtContrasenaServidorBD->setText(QStringLiteral("secreta"));
        d.txtNombreCompleto->setText(QStringLiteral("Ana"));
        // Typing into the three boxes sets the three flags that make a close ask about saving.
        QVERIFY(d.usuarioModificado && d.contrasenaModificada && d.nombreModificado);
        d.bGuardarUsuarioClick();
        QCOMPARE(cajas.recibidos().last().texto,
                 QStringLiteral("El usuario ana se ha guardado correctamente en la BD."));
        // A successful save clears all three flags.
        QVERIFY(!d.usuarioModificado && !d.contrasenaModificada && !d.nombreModificado);
        auto f = filas();
        QCOMPARE(f.size(), 1);
        // The name typed as "ana" is stored in upper case. Later lookups with "ana" therefore find
        // the "ANA" row.
        QCOMPARE(f[0][0], std::optional<QByteArray>("ANA"));
        // The password column holds the text encrypted with the database seed, matching cifrada.
        QCOMPARE(f[0][1], std::optional<QByteArray>(cifrada("secreta")));
        // A new row has no current IP yet.
        QCOMPARE(f[0][2], std::nullopt);
        QCOMPARE(f[0][3], std::optional<QByteArray>("Ana"));
        // FECHAALTA is parsed as server local time and only checked to lie within 120 seconds of
        // now. This tolerates the time taken by the test and small clock differences.
        const QDateTime alta = QDateTime::fromString(QString::fromLatin1(f[0][4].value_or("")),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(qAbs(alta.secsTo(QDateTime::currentDateTime())) < 120);
        // FECHACAMBIO stays NULL on a fresh insert.
        QCOMPARE(f[0][5], std::nullopt);

        // Setting the IP directly shows that the later update leaves that column alone.
        servidor_->sql("UPDATE ip SET IPACTUAL = '192.0.2.1'");
        d.txtNombreCompleto->setText(QStringLiteral("Ana López"));
        // With the same password, guardarDatosBD updates the existing row and reports that it
        // already existed.
        QVERIFY(d.guardarDatosBD());
        QCOMPARE(cajas.recibidos().last().texto,
                 QStringLiteral("El usuario ana ya existía. Se ha actualizado correctamente."));
        f = filas();
        QCOMPARE(f.size(), 1);
        // The column returns the name in a single-byte form, not the UTF-8 bytes of the typed
        // text, so the expected bytes are written out.
        QCOMPARE(f[0][3], std::optional<QByteArray>("Ana L\xF3pez"));
        // The update changed only the name. The IP set by hand is still there.
        QCOMPARE(f[0][2], std::optional<QByteArray>("192.0.2.1"));

        // After a success, closing does not ask.
        cajas.limpiar();
        // The save cleared the flags, so closing writes and accepts without a question.
        d.bGuardarClick();
        QVERIFY(cajas.recibidos().isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // An "ANA" row already exists. The dialog then tries the same user with the password in a
    // different letter case.
    void clienteContrasenaDistinta() {
        servidor_->insertarUsuario(
            {"ANA", "secreta", std::nullopt, std::nullopt, QByteArray("antes")});
        const auto antes = filas();
        // Every question in this test is answered Yes.
        soporte::CapturaMensajes cajas(QMessageBox::Yes);
        TformConfiguracionClienteBD d(ini_, *md_);
        conectarConTabla(d);
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        // The password is compared case-sensitively, while the user name still matches the stored
        // upper-case "ANA".
        d.txtContrasenaServidorBD->setText(QStringLiteral("SECRETA"));
        d.txtNombreCompleto->setText(QStringLiteral("después"));
        d.bGuardarClick(); // asks, Yes: the store refuses, nothing written, the dialog stays
        // The first box is the question on close, the second the refusal with the Error icon.
        QCOMPARE(cajas.recibidos().size(), 2);
        QCOMPARE(cajas.recibidos()[1].icono, mensajes::Icono::Error);
        QCOMPARE(cajas.recibidos()[1].texto,
                 QStringLiteral("El usuario ana ya existe pero las contraseñas no coinciden "
                                "(compruebe el bloqueo mayúsculas y vuelva a intentarlo."));
        // On refusal nothing changes: the row is untouched, no settings file exists, and the
        // dialog stays open.
        QCOMPARE(filas(), antes);
        QVERIFY(!QFile::exists(ini_));
        QVERIFY(d.result() != QDialog::Accepted);

        // The flags are clear now: a second close writes without asking.
        cajas.limpiar();
        // The refused attempt cleared the flags, so this close writes the settings straight away,
        // name included.
        d.bGuardarClick();
        QVERIFY(cajas.recibidos().isEmpty());
        QCOMPARE(clave(seccion::clienteBD, QStringLiteral("Nombre usuario completo")),
                 QStringLiteral("después"));
    }

    // A wrong connection password makes the database step fail. EErrorConexionBD escapes
    // bGuardarClick instead of being shown as a box.
    void clienteErrorDeConexion() {
        soporte::CapturaMensajes cajas(QMessageBox::Yes);
        TformConfiguracionClienteBD d(ini_, *md_);
        conectarConTabla(d);
        d.txtContrasena->setText(QStringLiteral("mala"));
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        d.txtContrasenaServidorBD->setText(QStringLiteral("secreta"));
        QCOMPARE(claseError([&] { d.bGuardarClick(); }), QStringLiteral("EErrorConexionBD"));
        // After the exception nothing was saved, the user flag is kept so the next close asks
        // again, and the wait cursor was removed despite the throw.
        QVERIFY(!QFile::exists(ini_));
        QVERIFY(d.usuarioModificado); // kept for the next try
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A second table, "otra", is made so the table list shows that the test fills it from the
    // server.
    void clienteProbar() {
        servidor_->crearTablaIP(QStringLiteral("otra"));
        soporte::CapturaMensajes cajas;
        TformConfiguracionClienteBD d(ini_, *md_);
        conectarA(d);
        // The typed table name is not in the database. After the test it must still be the current
        // text, even though the list was refilled.
        d.txtTabla->setEditText(QStringLiteral("escrita"));
        d.bProbarClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].texto,
                 QStringLiteral("Conexión realizada correctamente con la Base de datos remota."));
        QCOMPARE(elementos(d.txtTabla), (QStringList{"ip", "otra"}));
        QCOMPARE(d.txtTabla->currentText(), QStringLiteral("escrita"));
        // A successful test leaves the data module connected.
        QVERIFY(md_->bd.conectado());

        // A non-numeric port fails with EConvertError before connecting. The table list keeps the
        // entries from the previous test.
        d.txtPuerto->setText(QStringLiteral("33a"));
        QCOMPARE(claseError([&] { d.bProbarClick(); }), QStringLiteral("EConvertError"));
        QCOMPARE(elementos(d.txtTabla), (QStringList{"ip", "otra"}));
        QVERIFY(!QGuiApplication::overrideCursor());
        // init only recreates ip, so the extra table is dropped here to keep later tests from
        // seeing it.
        servidor_->sql("DROP TABLE otra");
    }

    // An empty "Puerto" is written as it is (the loader then reads the default port), not
    // skipped in favour of the port stored before.
    void clientePuertoVacio() {
        // Seeds a stored port so the test can show that clearing the box overrides it.
        FicheroIni(ini_).escribirTexto(seccion::clienteBD, QStringLiteral("Puerto"),
                                       QStringLiteral("3310"));
        TformConfiguracionClienteBD d(ini_, *md_);
        QCOMPARE(d.txtPuerto->text(), QStringLiteral("3310"));
        d.txtPuerto->clear();
        d.bGuardarClick();
        // The key is present but empty, not missing; clave would have returned "<ninguna>" for a
        // missing key.
        QCOMPARE(clave(seccion::clienteBD, QStringLiteral("Puerto")), QString());
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(ini_), RutasPrograma::para(dir_->filePath("p")), c);
        // Given an empty "Puerto", the loader falls back to 3306.
        QCOMPARE(c.bdPuerto, 3306);
    }

    // While "G&uardar en BD" waits on a server that never answers, the window goes on, the
    // button is disabled and the pointer is the hourglass; "C&errar y guardar" answered Yes
    // then closes the dialog, which gives the wait up at once: no box, no row, no settings.
    void clienteCerrarDuranteLaEspera() {
        // Accepts connections but never speaks, so a database connection to this port waits with
        // no reply.
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        soporte::CapturaMensajes cajas(QMessageBox::Yes);
        TformConfiguracionClienteBD d(ini_, *md_);
        conectarConTabla(d);
        d.txtPuerto->setText(QString::number(mudo.serverPort()));
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        d.txtContrasenaServidorBD->setText(QStringLiteral("clave"));
        // Flags filled in by the timer callback, read after bGuardarClick returns.
        bool desactivado = false, relojArena = false;
        int tics = 0;
        QTimer latido;
        // Counting 50 ms ticks proves the event loop kept running during the wait. By the 600 ms
        // mark about 12 can have fired, and the test asks for at least 8.
        connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
        latido.start(50);
        // Runs while the dialog is still waiting. It records the button state and the cursor
        // shape, then closes the dialog to see the wait abandoned.
        QTimer::singleShot(600, this, [&] {
            desactivado = !d.bGuardarUsuario->isEnabled();
            relojArena = QGuiApplication::overrideCursor() &&
                         QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            d.reject();
        });
        QElapsedTimer t;
        t.start();
        // Returns only once the wait has ended, so the elapsed time shows how long the close took
        // to take effect.
        d.bGuardarClick(); // asks to store the changed user first: Yes
        const qint64 ms = t.elapsed();
        QVERIFY(desactivado);
        QVERIFY(relojArena);
        QVERIFY2(tics >= 8, qPrintable(QString::number(tics)));
        // Well under any connection timeout, showing that rejecting the dialog ended the wait
        // rather than the wait running out.
        QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(cajas.recibidos().size(), 1); // the question only
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Pregunta);
        // Afterwards the button is enabled again and the cursor restored. No row was written, and
        // the "Servidor" key is absent, so no settings were saved.
        QVERIFY(d.bGuardarUsuario->isEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(filas().isEmpty());
        QCOMPARE(clave(seccion::clienteBD, QStringLiteral("Servidor")),
                 QStringLiteral("<ninguna>"));
    }

    void clienteControles() {
        TformConfiguracionClienteBD d(ini_, *md_);
        d.show();
        // The dialog's collapsed and expanded heights. Each call to bOpcionesClick toggles between
        // them and restores the button caption when collapsed.
        QCOMPARE(d.height(), 171);
        d.bOpcionesClick();
        QCOMPARE(d.height(), 377);
        QVERIFY(d.sb->isVisible());
        d.bOpcionesClick();
        QCOMPARE(d.height(), 171);
        QVERIFY(!d.sb->isVisible());
        QCOMPARE(d.bOpciones->text(), QStringLiteral("&Opciones >>"));

        // The label names the client library for a known protocol and shows "Protocolo
        // desconocido" for any other text.
        d.txtProtocolo->setEditText(QStringLiteral("mysql-3.20"));
        QCOMPARE(d.lInfoProtocolo->text(),
                 QStringLiteral("Necesitará la librería: libmysql320.dll"));
        d.txtProtocolo->setEditText(QStringLiteral("mysql-9"));
        QCOMPARE(d.lInfoProtocolo->text(), QStringLiteral("Protocolo desconocido"));

        // Limits on the user, password and name boxes; the password box also hides its text.
        QCOMPARE(d.txtUsuarioServidorBD->maxLength(), 20);
        QCOMPARE(d.txtContrasenaServidorBD->maxLength(), 20);
        QCOMPARE(d.txtNombreCompleto->maxLength(), 100);
        QCOMPARE(d.txtContrasenaServidorBD->echoMode(), QLineEdit::Password);

        // Enter in "Otro dato" goes to "G&uardar en BD" once a user name is there.
        d.txtNombreCompleto->setFocus();
        // With the user box empty, Enter in the name box leaves the focus where it is. Once a user
        // name is typed, the same key moves the focus to the save-user button.
        QTest::keyClick(d.txtNombreCompleto, Qt::Key_Return);
        QCOMPARE(d.focusWidget(), d.txtNombreCompleto);
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        QTest::keyClick(d.txtNombreCompleto, Qt::Key_Return);
        QCOMPARE(d.focusWidget(), d.bGuardarUsuario);
    }

    // ---- TformObtenerIPBD ----

    void obtenerIP() {
        // Loads the rows the look-up is checked against. "ana" has an IP, a date and a name;
        // "Luis" has those columns NULL.
        servidor_->insertarUsuariosConsulta();
        soporte::CapturaMensajes cajas;
        TformObtenerIPBD d(ini_, *md_);
        QVERIFY(!d.gIP->isHidden());
        conectarConTabla(d);
        d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
        d.txtContrasenaServidorBD->setText(QStringLiteral("secreta"));
        d.bObtenerIPClick();
        QVERIFY(cajas.recibidos().isEmpty());
        // A successful look-up fills the three result boxes and raises no box.
        QCOMPARE(d.txtIPObtenida->text(), QStringLiteral("192.0.2.9"));
        // The date box joins texto::fechaCorta and texto::horaLarga with one space, so the
        // expected text is built with the same functions.
        QCOMPARE(d.txtFecha->text(), texto::fechaCorta(QDate(2026, 3, 5)) + QLatin1Char(' ') +
                                         texto::horaLarga(QTime(7, 8, 9)));
        QCOMPARE(d.txtOtroDato->text(), QStringLiteral("Ana López"));
        QVERIFY(!QGuiApplication::overrideCursor());

        // Not found: the warning, and the last user's data stay.
        d.txtUsuarioServidorBD->setText(QStringLiteral("pepe"));
        d.bObtenerIPClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Aviso);
        QCOMPARE(cajas.recibidos()[0].texto,
                 QStringLiteral("El usuario pepe no existe o la contraseña es incorrecta."));
        QCOMPARE(d.txtIPObtenida->text(), QStringLiteral("192.0.2.9"));
        QVERIFY(!QGuiApplication::overrideCursor());

        // A user that never stored an IP: the NULL columns show empty.
        d.txtUsuarioServidorBD->setText(QStringLiteral("Luis"));
        d.txtContrasenaServidorBD->setText(QStringLiteral("otra"));
        d.bObtenerIPClick();
        QCOMPARE(d.txtIPObtenida->text(), QString());
        QCOMPARE(d.txtFecha->text(), QString());
        QCOMPARE(d.txtOtroDato->text(), QString());

        // A bad port throws EConvertError out of the look-up, and the cursor is still restored.
        d.txtPuerto->setText(QStringLiteral("x"));
        QCOMPARE(claseError([&] { d.bObtenerIPClick(); }), QStringLiteral("EConvertError"));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // Starting from no settings file, the look-up dialog shows its own defaults, then saves on
    // close.
    void obtenerIPAjustes() {
        soporte::CapturaMensajes cajas;
        {
            TformObtenerIPBD d(ini_, *md_);
            QCOMPARE(d.txtIPServidor->text(), controlesBD::servidorPorDefecto());
            QCOMPARE(d.txtBD->text(), QStringLiteral("bdcorvelt"));
            QCOMPARE(d.txtUsuario->text(), QStringLiteral("bdcorvelt"));
            QVERIFY(d.lInfoProtocolo->text().isEmpty());
            conectarConTabla(d);
            d.txtUsuarioServidorBD->setText(QStringLiteral("ana"));
            d.txtContrasenaServidorBD->setText(QStringLiteral("clave BD"));
            // Closing accepts the dialog here. No box is checked for it.
            d.bGuardarClick();
            QCOMPARE(d.result(), int(QDialog::Accepted));
        }
        FicheroIni ini(ini_);
        const QString s = QStringLiteral("Obtener IP BD");
        // In this section the user password is encrypted with the database seed. Decrypting it
        // with the configuration seed gives different text, while the connection password does use
        // the configuration seed.
        QCOMPARE(ini.leerCifrado(s, QStringLiteral("Contraseña"), semillaBDPorDefecto),
                 QStringLiteral("clave BD"));
        QVERIFY(ini.leerCifrado(s, QStringLiteral("Contraseña"), semillaConfiguracionPorDefecto) !=
                QStringLiteral("clave BD"));
        QCOMPARE(ini.leerCifrado(s, QStringLiteral("Contraseña conexión"),
                                 semillaConfiguracionPorDefecto),
                 ServidorMariaDB::contrasena());
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Puerto")), servidor_->puertoTexto());
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Usuario")), QStringLiteral("ana"));
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Protocolo")), QStringLiteral("mysql-4.1"));

        // A reload restores the user password and port. This dialog's collapsed and expanded
        // heights differ from the client dialog's.
        TformObtenerIPBD otra(ini_, *md_);
        QCOMPARE(otra.txtContrasenaServidorBD->text(), QStringLiteral("clave BD"));
        QCOMPARE(otra.txtPuerto->text(), servidor_->puertoTexto());
        otra.show();
        QCOMPARE(otra.height(), 228);
        otra.bOpcionesClick();
        QCOMPARE(otra.height(), 390);
        otra.bOpcionesClick();
        QCOMPARE(otra.height(), 228);
        QVERIFY(!otra.sb->isVisible());

        // This dialog's success text is shorter than the client dialog's, and the list shows only
        // the "ip" table that init created.
        otra.bProbarClick();
        QCOMPARE(cajas.recibidos().last().texto,
                 QStringLiteral("Conexión realizada correctamente."));
        QCOMPARE(elementos(otra.txtTabla), QStringList{"ip"});
    }

    // ---- TformConfigurarServidorBDActual ----

    void servidorSentencias() {
        // Written before the dialog is built, because the table name is read from the "Servidor
        // BD" section at construction.
        FicheroIni(ini_).escribirTexto(QStringLiteral("Servidor BD"), QStringLiteral("Tabla"),
                                       QStringLiteral("datos"));
        TformConfigurarServidorBDActual d(ini_, *md_);
        QCOMPARE(d.paginas->currentWidget(), d.tabInfo);
        QVERIFY(d.lInfoProtocolo->text().isEmpty());
        // With a named table the drop statement quotes the name with backquotes and has no
        // trailing semicolon.
        QCOMPARE(d.txtConsultaSQLEliminacion->toPlainText(),
                 QStringLiteral("DROP TABLE IF EXISTS `datos`"));
        // Protocol "mysql-4.1" gives the creacion41 text, whose user key is UNIQUE with no HASH
        // type.
        QCOMPARE(d.txtConsultaSQL->toPlainText(),
                 sentenciasBD::creacion41(QStringLiteral("datos")).join('\n'));
        QVERIFY(d.txtConsultaSQL->toPlainText().contains(
            QLatin1String("  UNIQUE KEY id_usuario_ip (USUARIO)\n")));
        QVERIFY(!d.txtConsultaSQL->toPlainText().contains(QLatin1String("HASH")));

        // Protocol "mysql-3.23" switches the text to creacionAntigua and names the client library.
        d.txtProtocolo->setEditText(QStringLiteral("mysql-3.23"));
        QCOMPARE(d.lInfoProtocolo->text(),
                 QStringLiteral("Necesitará la librería: libmysql323.dll"));
        QCOMPARE(d.txtConsultaSQL->toPlainText(),
                 sentenciasBD::creacionAntigua(QStringLiteral("datos")).join('\n'));
        d.txtTabla->setText(QStringLiteral("nueva"));
        QCOMPARE(d.txtConsultaSQL->toPlainText(),
                 sentenciasBD::creacion41(QStringLiteral("nueva")).join('\n'));
        QCOMPARE(d.txtConsultaSQLEliminacion->toPlainText(),
                 QStringLiteral("DROP TABLE IF EXISTS `nueva`"));
        // An unrecognised protocol keeps the creacion41 text, while "mysql-3.20" goes back to the
        // older text.
        d.txtProtocolo->setEditText(QStringLiteral("mysql-3.2"));
        QCOMPARE(d.lInfoProtocolo->text(), QStringLiteral("Protocolo desconocido"));
        QCOMPARE(d.txtConsultaSQL->toPlainText(),
                 sentenciasBD::creacion41(QStringLiteral("nueva")).join('\n'));
        d.txtProtocolo->setEditText(QStringLiteral("mysql-3.20"));
        QCOMPARE(d.txtConsultaSQL->toPlainText(),
                 sentenciasBD::creacionAntigua(QStringLiteral("nueva")).join('\n'));

        // The generated form carries semillaBDPorDefecto as SEMILLA_BD, the seed cifrada uses for
        // stored passwords.
        QVERIFY(d.txtFormulario->toPlainText().contains(
            QStringLiteral("define('SEMILLA_BD', %1);").arg(semillaBDPorDefecto)));
    }

    void servidorSinTabla() {
        // An empty table name in the settings file.
        FicheroIni(ini_).escribirTexto(QStringLiteral("Servidor BD"), QStringLiteral("Tabla"),
                                       QString());
        TformConfigurarServidorBDActual d(ini_, *md_);
        // With no table name the statements use "ip". The drop text then has no backquotes and
        // ends with a semicolon, unlike the named case.
        QCOMPARE(d.txtConsultaSQLEliminacion->toPlainText(),
                 QStringLiteral("DROP TABLE IF EXISTS ip;"));
        QVERIFY(d.txtConsultaSQL->toPlainText().startsWith(
            QLatin1String("CREATE TABLE `ip` (\n  `ID` int(10) unsigned")));
    }

    // Each dialog takes its section's TLS keys: a "Certificado CA" that cannot be read stops
    // the connection with its reason, and "Exigir conexión segura" refuses the test server,
    // which offers no TLS. The path is taken from the settings file's folder.
    void seguridadDeLaSeccion_data() {
        // Three sections times two keys give six rows. Each row names the section, the key, the
        // value written and a phrase the error message must contain.
        QTest::addColumn<QString>("seccion");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<QString>("motivo");
        for (const char* s : {"Servidor BD", "Cliente BD", "Obtener IP BD"}) {
            QTest::addRow("%s, CA", s) << s << "Certificado CA"
                                       << "falta.pem"
                                       << "No se puede leer el certificado CA";
            QTest::addRow("%s, exigir", s) << s << "Exigir conexión segura"
                                           << "1"
                                           << "se exige conexión segura";
        }
    }
    void seguridadDeLaSeccion() {
        QFETCH(QString, seccion);
        QFETCH(QString, clave);
        QFETCH(QString, valor);
        QFETCH(QString, motivo);
        // Only the section under test gets the key. Each dialog must therefore read its own
        // section to fail as expected.
        FicheroIni(ini_).escribirTexto(seccion, clave, valor);
        QString mensaje;
        // Generic over the dialog type. mensaje stays empty if no ErrorPellumbra is thrown, which
        // makes the check below fail.
        const auto probar = [&](auto& d) {
            conectarA(d);
            try {
                d.bProbarClick();
            } catch (const ErrorPellumbra& e) {
                mensaje = e.mensaje();
            }
        };
        if (seccion == QLatin1String("Servidor BD")) {
            TformConfigurarServidorBDActual d(ini_, *md_);
            probar(d);
        } else if (seccion == QLatin1String("Cliente BD")) {
            TformConfiguracionClienteBD d(ini_, *md_);
            probar(d);
        } else {
            TformObtenerIPBD d(ini_, *md_);
            probar(d);
        }
        QVERIFY2(mensaje.contains(motivo), qPrintable(mensaje));
        if (clave == QLatin1String("Certificado CA")) {
            // The unreadable CA file is reported with its path resolved against the settings
            // file's folder, not the working directory.
            QVERIFY2(mensaje.contains(QDir(dir_->path()).filePath(valor)), qPrintable(mensaje));
        }
    }

    void servidorProbar() {
        // The server version is read first, because the success message quotes it. "?" stands in
        // if the query returns no value.
        const QByteArray version =
            servidor_->sql("SELECT VERSION()").value(0).value(0).value_or("?");
        soporte::CapturaMensajes cajas;
        TformConfigurarServidorBDActual d(ini_, *md_);
        conectarA(d);
        d.bProbarClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].texto,
                 QStringLiteral("Conexión realizada correctamente. Se ha encontrado la versión ") +
                     QString::fromLatin1(version) +
                     QStringLiteral(" de MySQL Server.\n\nAhora podrá crear la tabla  (en la "
                                    "pestaña \"Crear tabla mediante SQL\" de esta ventana."));
        // After a successful test the dialog moves to the SQL tab and leaves the data module
        // disconnected, unlike the client dialog.
        QCOMPARE(d.paginas->currentWidget(), d.tabSQL);
        QVERIFY(!md_->bd.conectado());
        QVERIFY(!QGuiApplication::overrideCursor());

        // A user the server does not know makes the test fail with EErrorConexionBD, and the
        // cursor is restored.
        d.txtUsuario->setText(QStringLiteral("nadie"));
        QCOMPARE(claseError([&] { d.bProbarClick(); }), QStringLiteral("EErrorConexionBD"));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A table made by the program's earlier creation text (its user key TYPE HASH): the test
    // spots the key and offers the ALTER; Yes makes it an ordinary key, No leaves it.
    void servidorClaveHash_data() {
        QTest::addColumn<QMessageBox::StandardButton>("respuesta");
        QTest::newRow("si") << QMessageBox::Yes;
        QTest::newRow("no") << QMessageBox::No;
    }
    void servidorClaveHash() {
        QFETCH(QMessageBox::StandardButton, respuesta);
        // Replaces ip with a table whose user key is of HASH type, then adds the two look-up rows
        // so the test can show they survive.
        servidor_->crearTablaIPAntigua();
        servidor_->insertarUsuariosConsulta();
        // Reads the key type from information_schema. "ninguna" is returned when the key does not
        // exist.
        const auto tipoClave = [this] {
            return servidor_
                ->sql("SELECT INDEX_TYPE FROM information_schema.STATISTICS WHERE "
                      "TABLE_SCHEMA = 'corvelt' AND TABLE_NAME = 'ip' AND INDEX_NAME = "
                      "'id_usuario_ip'")
                .value(0)
                .value(0)
                .value_or("ninguna");
        };
        QCOMPARE(tipoClave(), QByteArray("HASH"));
        soporte::CapturaMensajes cajas(respuesta);
        TformConfigurarServidorBDActual d(ini_, *md_);
        conectarA(d);
        d.txtTabla->setText(QStringLiteral("ip"));
        d.bProbarClick();
        const auto& r = cajas.recibidos();
        // Yes gives three boxes (success, the offer, the change done); No gives only the first
        // two.
        QCOMPARE(r.size(), respuesta == QMessageBox::Yes ? 3 : 2);
        QVERIFY(r[0].texto.startsWith(QStringLiteral("Conexión realizada correctamente.")));
        // The offer must quote the exact ALTER text that sentenciasBD::corregirClaveHash builds
        // for the table.
        QVERIFY2(r[1].texto.contains(sentenciasBD::corregirClaveHash(QStringLiteral("ip"))),
                 qPrintable(r[1].texto));
        QVERIFY(r[1].texto.contains(QLatin1String("HASH")));
        if (respuesta == QMessageBox::Yes) {
            QCOMPARE(r[2].texto,
                     QStringLiteral("La clave id_usuario_ip de la tabla ip se ha cambiado "
                                    "correctamente."));
            // After Yes the key is BTREE and still unique, since NON_UNIQUE is 0.
            QCOMPARE(tipoClave(), QByteArray("BTREE"));
            QCOMPARE(servidor_
                         ->sql("SELECT NON_UNIQUE FROM information_schema.STATISTICS WHERE "
                               "TABLE_SCHEMA = 'corvelt' AND INDEX_NAME = 'id_usuario_ip'")
                         .value(0)
                         .value(0),
                     std::optional<QByteArray>("0"));
        } else {
            QCOMPARE(tipoClave(), QByteArray("HASH"));
        }
        // Both rows remain whichever answer was given.
        QCOMPARE(filas().size(), 2); // the rows stay
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void servidorCrearTabla_data() {
        // Per row: protocol, whether ip exists with one row beforehand, whether to tick the drop
        // option, the answer to the drop question, the expected error class ("" for success), and
        // the row count afterwards.
        QTest::addColumn<QString>("protocolo");
        QTest::addColumn<bool>("existe");
        QTest::addColumn<bool>("eliminar");
        QTest::addColumn<QMessageBox::StandardButton>("respuesta");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("filasDespues");
        QTest::newRow("nueva 4.1") << "mysql-4.1" << false << false << QMessageBox::Yes << "" << 0;
        QTest::newRow("nueva antigua")
            << "mysql-4.0" << false << false << QMessageBox::Yes << "" << 0;
        QTest::newRow("existe sin eliminar")
            << "mysql-4.1" << true << false << QMessageBox::Yes << "EErrorSQL" << 1;
        QTest::newRow("existe, eliminar si")
            << "mysql-4.1" << true << true << QMessageBox::Yes << "" << 0;
        QTest::newRow("existe, eliminar no")
            << "mysql-4.1" << true << true << QMessageBox::No << "EErrorSQL" << 1;
    }
    void servidorCrearTabla() {
        QFETCH(QString, protocolo);
        QFETCH(bool, existe);
        QFETCH(bool, eliminar);
        QFETCH(QMessageBox::StandardButton, respuesta);
        QFETCH(QString, error);
        QFETCH(int, filasDespues);
        // Dropped first so the "nueva" rows start with no table at all.
        servidor_->sql("DROP TABLE IF EXISTS ip");
        if (existe) {
            servidor_->crearTablaIP();
            // One row, so the final count shows whether the table was dropped and recreated.
            servidor_->sql("INSERT INTO ip (USUARIO) VALUES ('ANA')");
        }
        soporte::CapturaMensajes cajas(respuesta);
        TformConfigurarServidorBDActual d(ini_, *md_);
        conectarA(d);
        d.txtTabla->setText(QStringLiteral("ip"));
        d.txtProtocolo->setEditText(protocolo);
        d.opEliminar->setChecked(eliminar);
        // Creating over an existing table that was not dropped, or whose drop was answered No,
        // fails with EErrorSQL and keeps the row.
        QCOMPARE(claseError([&] { d.bEjecutarSQLClick(); }), error);
        if (eliminar) {
            // value(0) returns an empty entry when no box was raised, so a missing question fails
            // the comparison instead of reading out of range.
            QCOMPARE(cajas.recibidos().value(0).texto,
                     QStringLiteral("¿Está seguro que desea eliminar la tabla ip y todo su "
                                    "contenido (si existe)?"));
        }
        if (error.isEmpty()) {
            QCOMPARE(cajas.recibidos().last().texto,
                     QStringLiteral("La consulta de creación de tabla se ha ejecutado "
                                    "correctamente. \n\nNo olvide abrir (mapear/redireccionar) el "
                                    "puerto correspondiente en el router o cortafuegos."));
            const QByteArray creada =
                servidor_->sql("SHOW CREATE TABLE ip").value(0).value(1).value_or("");
            QVERIFY(creada.contains("`CONTRASENA` varchar(20)"));
            // Only the "mysql-4.1" text gives a table showing UNIQUE KEY `id_usuario_ip`. The
            // "mysql-4.0" row gets a table without it.
            QCOMPARE(creada.contains("UNIQUE KEY `id_usuario_ip`"), protocolo == "mysql-4.1");
        }
        QCOMPARE(filas().size(), filasDespues);
    }

    void servidorAjustes() {
        {
            TformConfigurarServidorBDActual d(ini_, *md_);
            // Defaults for an empty settings file: "localhost", "root" and "corvelt".
            QCOMPARE(d.txtIPServidor->text(), QStringLiteral("localhost"));
            QCOMPARE(d.txtUsuario->text(), QStringLiteral("root"));
            QCOMPARE(d.txtBD->text(), QStringLiteral("corvelt"));
            conectarA(d);
            d.txtPuerto->clear();
            // Closing saves the settings. The cleared port is stored as an empty value, not left
            // out.
            d.bCerrarClick();
        }
        FicheroIni ini(ini_);
        const QString s = QStringLiteral("Servidor BD");
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Puerto"), QStringLiteral("<ninguna>")),
                 QString());
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Servidor")), ServidorMariaDB::host());
        // The connection password is stored encrypted with the configuration seed.
        QCOMPARE(ini.leerCifrado(s, QStringLiteral("Contraseña conexión"),
                                 semillaConfiguracionPorDefecto),
                 ServidorMariaDB::contrasena());
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Tabla")), QStringLiteral("ip"));
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Protocolo")), QStringLiteral("mysql-4.1"));
        {
            TformConfigurarServidorBDActual d(ini_, *md_);
            d.txtTabla->setText(QStringLiteral("cambiada"));
            // Cancelling writes nothing, so the table stays "ip" rather than "cambiada".
            d.bCancelarClick();
        }
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Tabla")), QStringLiteral("ip"));
    }
};

// Builds the application object and runs the private slots in order. Each test slot is wrapped by
// init and cleanup, and its data rows run one by one. The moc include follows because Q_OBJECT is
// declared in this .cpp.
QTEST_MAIN(TstBDDialogos)
#include "tst_bd_dialogos.moc"
