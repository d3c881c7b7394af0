// The e-mail settings dialog: what it shows, what "Aceptar" writes and in which cases it
// writes nothing.
#include "Cifrado.h"
#include "Configuracion.h"
#include "FicheroIni.h"
#include "MensajeEMail.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadConfiguracionEMail.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TstDialogoEMail : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    // The settings file sits inside the per-test temporary folder, so it does not exist until a
    // test or the dialog writes to it.
    QString ini() const { return dir_->filePath(QStringLiteral("pellumbra-publica.ini")); }
    // The body file's path is derived from the same folder that is given to the dialog. Tests
    // compare its raw bytes rather than going through the dialog.
    QString cuerpo() const { return rutaFicheroCuerpo(dir_->path()); }

    // Showing the dialog matters: later checks rely on isVisible, on the focus widget and on Esc
    // being delivered to a visible box.
    std::unique_ptr<TformConfiguracionEMail> abrir() {
        auto d = std::make_unique<TformConfiguracionEMail>(ini(), dir_->path());
        d->show();
        return d;
    }

    // Fills every key of the e-mail section. The password is stored with escribirCifrado and the
    // default seed, so the dialog can show "clave ñ" only if it decrypts the stored value. Port
    // 587 is the value that later tests expect to survive a bad or empty port box.
    void escribirClaves() {
        FicheroIni f(ini());
        const QString& s = seccion::email;
        f.escribirTexto(s, QStringLiteral("Servidor"), QStringLiteral("smtp.ejemplo.org"));
        f.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("josé"));
        f.escribirBooleano(s, QStringLiteral("Autenticación"), true);
        f.escribirCifrado(s, QStringLiteral("Contraseña"), QStringLiteral("clave ñ"),
                          semillaConfiguracionPorDefecto);
        f.escribirEntero(s, QStringLiteral("Puerto"), 587);
        f.escribirTexto(s, QStringLiteral("E-Mail origen"), QStringLiteral("pc@ejemplo.org"));
        f.escribirTexto(s, QStringLiteral("Nombre emisor"), QStringLiteral("Mi PC"));
        f.escribirTexto(s, QStringLiteral("E-Mail destinatario"), QStringLiteral("a@ejemplo.org"));
        f.escribirTexto(s, QStringLiteral("E-Mail CC"), QStringLiteral("b@ejemplo.org"));
        f.escribirTexto(s, QStringLiteral("Asunto"), QStringLiteral("IP <<<IP>>>"));
    }

private slots:
    // A fresh temporary folder for each test means no settings file or body file carries over
    // between tests. cleanup deletes the folder again.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    // The body is stored as ANSI with CRLF line ends and a final CRLF. The box must show it with
    // LF only and no trailing break: "Hola\r\n\r\nIP: <<<IP>>> ñ\r\n" becomes "Hola\n\nIP:
    // <<<IP>>> ñ".
    void muestraLasClaves() {
        escribirClaves();
        soporte::escribirBytes(cuerpo(),
                               texto::aAnsi(QStringLiteral("Hola\r\n\r\nIP: <<<IP>>> ñ\r\n")));
        auto d = abrir();
        QCOMPARE(d->windowTitle(), QStringLiteral("Configuración de E-Mail para envío"));
        QCOMPARE(d->txtServidor->text(), QStringLiteral("smtp.ejemplo.org"));
        QCOMPARE(d->txtUsuario->text(), QStringLiteral("josé"));
        QVERIFY(d->opAutenticacion->isChecked());
        QCOMPARE(d->txtContrasena->text(), QStringLiteral("clave ñ"));
        QCOMPARE(d->txtContrasena->echoMode(), QLineEdit::Password);
        QCOMPARE(d->txtPuerto->text(), QStringLiteral("587"));
        QCOMPARE(d->txtEMailEmisor->text(), QStringLiteral("pc@ejemplo.org"));
        QCOMPARE(d->txtNombreEmisor->text(), QStringLiteral("Mi PC"));
        QCOMPARE(d->txtEMailDestinatario->text(), QStringLiteral("a@ejemplo.org"));
        QCOMPARE(d->txtCC->text(), QStringLiteral("b@ejemplo.org"));
        QCOMPARE(d->txtAsuntoEMail->text(), QStringLiteral("IP <<<IP>>>"));
        QCOMPARE(d->txtTextoEmail->toPlainText(), QStringLiteral("Hola\n\nIP: <<<IP>>> ñ"));
        QCOMPARE(
            d->lNota->text(),
            QStringLiteral("Introduzca <<<IP>>> donde quiera que aparezca la IP pública del PC"));
        QCOMPARE(d->focusWidget(), d->txtServidor);
    }

    // With no settings file and no body file, the dialog falls back to its defaults: an empty
    // server, authentication off, port 25, and a built-in body of four lines whose second and
    // third lines are empty.
    void valoresPorDefecto() {
        auto d = abrir();
        QCOMPARE(d->txtServidor->text(), QString());
        QVERIFY(!d->opAutenticacion->isChecked());
        QCOMPARE(d->txtPuerto->text(), QStringLiteral("25"));
        QCOMPARE(d->txtTextoEmail->toPlainText().split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("Su IP pública ha cambiado, la nueva es <<<IP>>>."),
                              QString(), QString(),
                              QStringLiteral("Por gentileza de pellumbra.example.org")}));
    }

    // "Aceptar" writes every key and the body; the password is scrambled in the file.
    void aceptarGuarda() {
        auto d = abrir();
        d->txtServidor->setText(QStringLiteral("mail.ejemplo.org"));
        d->txtUsuario->setText(QStringLiteral("pepe"));
        d->opAutenticacion->setChecked(true);
        d->txtContrasena->setText(QStringLiteral("señal"));
        d->txtPuerto->setText(QStringLiteral("2525"));
        d->txtEMailEmisor->setText(QStringLiteral("yo@ejemplo.org"));
        d->txtNombreEmisor->setText(QStringLiteral("Peña"));
        d->txtEMailDestinatario->setText(QStringLiteral("tu@ejemplo.org"));
        d->txtCC->setText(QString());
        d->txtAsuntoEMail->setText(QStringLiteral("Nueva IP <<<IP>>>"));
        d->txtTextoEmail->setPlainText(QStringLiteral("Línea 1 <<<IP>>>\n\nÚltima €"));
        // The values are read back with leerConfiguracion rather than key by key, so the key names
        // the dialog writes must match the ones that reader expects.
        d->Button1->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));

        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(ini()), RutasPrograma::para(dir_->filePath("x")), c);
        QCOMPARE(c.emailServidor, QStringLiteral("mail.ejemplo.org"));
        QCOMPARE(c.emailUsuario, QStringLiteral("pepe"));
        QVERIFY(c.emailAutenticacion);
        QCOMPARE(c.emailContrasena, QStringLiteral("señal"));
        QCOMPARE(c.emailPuerto, 2525);
        QCOMPARE(c.emailOrigen, QStringLiteral("yo@ejemplo.org"));
        QCOMPARE(c.emailNombreEmisor, QStringLiteral("Peña"));
        QCOMPARE(c.emailDestinatario, QStringLiteral("tu@ejemplo.org"));
        QCOMPARE(c.emailCC, QString());
        QCOMPARE(c.emailAsunto, QStringLiteral("Nueva IP <<<IP>>>"));
        // The stored text of the password key must not contain the plain password.
        QVERIFY(!FicheroIni(ini())
                     .leerTexto(seccion::email, QStringLiteral("Contraseña"))
                     .contains(QStringLiteral("señal")));
        // The saved body is ANSI text with every line ended by CRLF, including a final one the box
        // lacked. "Línea 1 <<<IP>>>\n\nÚltima €" becomes three CRLF-ended lines.
        QCOMPARE(soporte::leerBytes(cuerpo()),
                 texto::aAnsi(QStringLiteral("Línea 1 <<<IP>>>\r\n\r\nÚltima €\r\n")));
    }

    // Accepting without changes keeps the body file as it was, byte for byte.
    void aceptarSinCambios_data() {
        // Each row holds bytes that a load-and-resave could alter: LF endings with no final break,
        // a 0xA0 byte, trailing blanks and a tab, and an empty file.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CRLF") << texto::aAnsi(QStringLiteral("Hola <<<IP>>>\r\n\r\nAdiós €\r\n"));
        QTest::newRow("LF sin el ultimo") << QByteArray("uno\ndos\n\ntres");
        QTest::newRow("espacio duro y blancos") << QByteArray("a\xa0"
                                                              "b  \r\n\t\r\n");
        QTest::newRow("vacio") << QByteArray();
    }
    // The check is on raw bytes, so any re-encoding or line-end change made on an unchanged accept
    // would fail it.
    void aceptarSinCambios() {
        QFETCH(QByteArray, bytes);
        escribirClaves();
        soporte::escribirBytes(cuerpo(), bytes);
        auto d = abrir();
        d->Button1->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(soporte::leerBytes(cuerpo()), bytes);
    }

    // Without a body file, "Aceptar" saves the dialog's built-in text.
    void aceptarSinFichero() {
        // The expected bytes are the default text from valoresPorDefecto, saved with CRLF after
        // each of its four lines.
        auto d = abrir();
        d->Button1->click();
        QCOMPARE(
            soporte::leerBytes(cuerpo()),
            texto::aAnsi(QStringLiteral("Su IP pública ha cambiado, la nueva es <<<IP>>>.\r\n"
                                        "\r\n\r\nPor gentileza de pellumbra.example.org\r\n")));
    }

    // A port that is not a whole number: the conversion error, the keys before the port
    // written, the port and the body file left alone, the dialog still open.
    void puertoNoNumerico_data() {
        // None of these rows is a whole number. "  " differs from the empty box in puertoVacio,
        // which keeps the stored port instead of failing.
        QTest::addColumn<QString>("puerto");
        QTest::newRow("letras") << "abc";
        QTest::newRow("numero y letras") << "25a";
        QTest::newRow("decimal") << "25.5";
        QTest::newRow("blancos") << "  ";
    }
    // Traced with "abc": the server and password, which are saved before the port, reach the file;
    // the port stays 587; the body keeps "Texto original"; exactly one error box appears; and the
    // dialog stays visible with result 0.
    void puertoNoNumerico() {
        QFETCH(QString, puerto);
        escribirClaves();
        const QByteArray bytesCuerpo("Texto original\r\n");
        soporte::escribirBytes(cuerpo(), bytesCuerpo);
        soporte::CapturaMensajes cajas;
        auto d = abrir();
        d->txtServidor->setText(QStringLiteral("nuevo.ejemplo.org"));
        d->txtContrasena->setText(QStringLiteral("nueva"));
        d->txtPuerto->setText(puerto);
        d->txtTextoEmail->setPlainText(QStringLiteral("Texto cambiado"));
        d->Button1->click();

        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos().at(0).icono, mensajes::Icono::Error);
        QCOMPARE(cajas.recibidos().at(0).texto,
                 QStringLiteral("'%1' no es un valor entero válido").arg(puerto));
        QVERIFY(d->isVisible());
        QCOMPARE(d->result(), 0);
        const FicheroIni f(ini());
        QCOMPARE(f.leerTexto(seccion::email, QStringLiteral("Servidor")),
                 QStringLiteral("nuevo.ejemplo.org"));
        QCOMPARE(f.leerCifrado(seccion::email, QStringLiteral("Contraseña"),
                               semillaConfiguracionPorDefecto),
                 QStringLiteral("nueva"));
        QCOMPARE(f.leerEntero(seccion::email, QStringLiteral("Puerto"), 0), 587);
        QCOMPARE(soporte::leerBytes(cuerpo()), bytesCuerpo);

        // Mended, it saves and closes.
        d->txtPuerto->setText(QStringLiteral("465"));
        // Once the port reads 465 the same click succeeds. The changed body is then written, with
        // a CRLF appended.
        d->Button1->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(FicheroIni(ini()).leerEntero(seccion::email, QStringLiteral("Puerto"), 0), 465);
        QCOMPARE(soporte::leerBytes(cuerpo()), QByteArray("Texto cambiado\r\n"));
    }

    // An empty port box leaves the stored port as it was.
    void puertoVacio() {
        escribirClaves();
        auto d = abrir();
        d->txtPuerto->clear();
        d->Button1->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(FicheroIni(ini()).leerEntero(seccion::email, QStringLiteral("Puerto"), 0), 587);
    }

    // "Cancelar" and Esc write nothing.
    void cancelar_data() {
        // The same checks run for the "Cancelar" button and for the Esc key.
        QTest::addColumn<bool>("esc");
        QTest::newRow("boton") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelar() {
        QFETCH(bool, esc);
        escribirClaves();
        // A snapshot of the whole settings file is taken before the dialog opens, so any write
        // made on cancel shows up as a byte difference.
        const QByteArray antes = soporte::leerBytes(ini());
        auto d = abrir();
        QCOMPARE(d->bCancelar->toolTip(),
                 QStringLiteral("Cierra esta ventana sin guardar los cambios"));
        d->txtServidor->setText(QStringLiteral("otro"));
        d->txtTextoEmail->setPlainText(QStringLiteral("otro"));
        if (esc) {
            // The test expects Esc pressed in the server box to reject the dialog, just as the
            // button does.
            QTest::keyClick(d->txtServidor, Qt::Key_Escape);
        } else {
            d->bCancelar->click();
        }
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->isVisible());
        QCOMPARE(soporte::leerBytes(ini()), antes);
        // escribirClaves writes only the settings file, so the body file never existed, and
        // cancelling must not create it.
        QVERIFY(!QFile::exists(cuerpo()));
    }
};

// QTEST_MAIN creates the application object and runs every private slot, calling init before and
// cleanup after each test.
QTEST_MAIN(TstDialogoEMail)
#include "tst_dialogo_email.moc"
