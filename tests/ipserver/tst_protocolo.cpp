// Building and reading the messages of the IP exchange protocol, byte for byte.
#include "Protocolo.h"

#include <QTest>

using namespace protocolo;

// QTest runs every private slot as a test; a slot named X_data fills a table whose rows each run X
// once, with QFETCH reading the columns by name.
class TstProtocolo : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the bytes a builder produces with the literal bytes expected, so any change
    // to padding or encoding shows up as a byte mismatch.
    void construir_data() {
        QTest::addColumn<QByteArray>("mensaje");
        QTest::addColumn<QByteArray>("esperado");
        QTest::newRow("push") << mensajeDatos("JUAN", "192.0.2.15", "clave")
                              << QByteArray("PASODATOSJUAN            192.0.2.15      clave");
        // An empty IP still takes its full 16 blanks, so the password stays at the same offset.
        QTest::newRow("push sin IP")
            << mensajeDatos("JUAN", "", "x")
            << QByteArray("PASODATOSJUAN            " + QByteArray(16, ' ') + "x");
        // A 16-character name fills its field exactly, leaving no blank between user and IP.
        QTest::newRow("nombre de 16 sin rellenar")
            << mensajeDatos("ABCDEFGHIJKLMNOP", "1.2.3.4", "c")
            << QByteArray("PASODATOSABCDEFGHIJKLMNOP1.2.3.4         c");
        // Ñ and ñ go out as one Latin-1 byte each (0xD1, 0xF1); the literal is split after \xF1
        // because a following "a" would otherwise be read as part of the hex escape.
        QTest::newRow("fetch con ñ") << mensajeObtenerIP("MUÑOZ", "contraseña")
                                     << QByteArray("PASOOBTIPMU\xD1OZ           contrase\xF1"
                                                   "a");
        // A final carries only the command and the padded user: 9 + 16 = 25 bytes.
        QTest::newRow("final") << mensajeFinal("JUAN") << QByteArray("PASOFINALJUAN            ");
        // PASOIP carries three 16-byte fields (IP, date and time), each padded with blanks, for 6
        // + 48 = 54 bytes.
        QTest::newRow("PASOIP") << mensajeIP("192.0.2.15", "14/12/2008", "18:05:31")
                                << QByteArray(
                                       "PASOIP192.0.2.15      14/12/2008      18:05:31        ");
    }
    void construir() {
        QFETCH(QByteArray, mensaje);
        QFETCH(QByteArray, esperado);
        QCOMPARE(mensaje, esperado);
    }

    void respuestasFijas() {
        // Index 12 being 0xD1 shows that the fixed reply holds the single-byte Latin-1 form, not a
        // two-byte UTF-8 one.
        QCOMPARE(contrasenaNoValida.size(), 22);
        QCOMPARE(static_cast<unsigned char>(contrasenaNoValida[12]), 0xD1);
        // Empty fields still pad to full width, so the length of PASOIP does not depend on its
        // content.
        QCOMPARE(mensajeIP("", "", "").size(), 54);
        QCOMPARE(mensajeFinal("JUAN").size(), 25);
    }

    // What the server reads from one message.
    void leerPeticion_data() {
        QTest::addColumn<QByteArray>("mensaje");
        QTest::addColumn<int>("comando");
        QTest::addColumn<QByteArray>("usuario");
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<QByteArray>("contrasena");
        // The expected command is held as an int and compared the same way in the check.
        const int datos = int(Comando::Datos);
        const int obtener = int(Comando::ObtenerIP);
        // Sixteen blanks read back as an empty IP, because fields are trimmed at both ends.
        QTest::newRow("IP de 16 blancos") << mensajeDatos("ANA", "", "c") << datos
                                          << QByteArray("ANA") << QByteArray() << QByteArray("c");
        // Trimming only touches the ends; the blank between the two words is kept.
        QTest::newRow("blancos dentro del nombre")
            << QByteArray("PASODATOS JUAN PEREZ     1.2.3.4         clave") << datos
            << QByteArray("JUAN PEREZ") << QByteArray("1.2.3.4") << QByteArray("clave");
        QTest::newRow("contraseña vacía") << mensajeObtenerIP("ANA", "") << obtener
                                          << QByteArray("ANA") << QByteArray() << QByteArray();
        // In a fetch the password is taken as it stands after the user field, blanks included;
        // only the fixed fields are trimmed.
        QTest::newRow("contraseña con blancos intactos")
            << mensajeObtenerIP("ANA", " a b ") << obtener << QByteArray("ANA") << QByteArray()
            << QByteArray(" a b ");
        // 17 characters: the field keeps 15 of the first 16; IP and password shift by one.
        QTest::newRow("nombre de 17 desplaza los campos")
            << mensajeDatos("ABCDEFGHIJKLMNOPQ", "10.0.0.1", "clave") << datos
            << QByteArray("ABCDEFGHIJKLMNO") << QByteArray("Q10.0.0.1") << QByteArray(" clave");
        // The length is given because the literal holds a NUL: 9 command bytes + 16 user bytes +
        // "x" = 26. Tab, CR, LF and NUL at the edges of the user field are trimmed like blanks.
        QTest::newRow("controles en los extremos")
            << QByteArray("PASOOBTIP\tANA\r\n\0         x", 26) << obtener << QByteArray("ANA")
            << QByteArray() << QByteArray("x");
        // A push's fields sit at fixed offsets 9, 25 and 41; a message that ends early yields what
        // is there ("AN") and empty fields after it.
        QTest::newRow("mensaje corto") << QByteArray("PASODATOSAN") << datos << QByteArray("AN")
                                       << QByteArray() << QByteArray();
        QTest::newRow("PASOFINAL solo") << QByteArray("PASOFINAL") << int(Comando::Final)
                                        << QByteArray() << QByteArray() << QByteArray();
        // Unknown text still has its user read from offset 9: byte 9 of "HOLA MUNDO" is "O".
        QTest::newRow("desconocido") << QByteArray("HOLA MUNDO") << int(Comando::Desconocido)
                                     << QByteArray("O") << QByteArray() << QByteArray();
        // The command must match byte for byte, so lowercase is not recognised.
        QTest::newRow("minúsculas no son comando")
            << QByteArray("pasofinal") << int(Comando::Desconocido) << QByteArray() << QByteArray()
            << QByteArray();
    }
    void leerPeticion() {
        QFETCH(QByteArray, mensaje);
        QFETCH(int, comando);
        QFETCH(QByteArray, usuario);
        QFETCH(QByteArray, ip);
        QFETCH(QByteArray, contrasena);
        // Qualified because the slot of the same name hides the namespace function inside the
        // class.
        const Peticion p = protocolo::leerPeticion(mensaje);
        QCOMPARE(int(p.comando), comando);
        QCOMPARE(p.usuario, usuario);
        QCOMPARE(p.ip, ip);
        QCOMPARE(p.contrasena, contrasena);
    }

    // One read at the server split into the messages it carries.
    void separar_data() {
        QTest::addColumn<QByteArray>("lectura");
        QTest::addColumn<QList<QByteArray>>("mensajes");
        const QByteArray datos = mensajeDatos("JUAN", "1.2.3.4", "clave");
        const QByteArray fin = mensajeFinal("JUAN");
        // A push followed by its own final in one read comes back as two messages, each exactly as
        // built.
        QTest::newRow("push y final juntos") << datos + fin << QList<QByteArray>{datos, fin};
        const QByteArray obtener = mensajeObtenerIP("ANA", "c");
        const QByteArray finAna = mensajeFinal("ANA");
        QTest::newRow("fetch y final juntos")
            << obtener + finAna << QList<QByteArray>{obtener, finAna};
        QTest::newRow("push solo") << datos << QList<QByteArray>{datos};
        QTest::newRow("final solo") << fin << QList<QByteArray>{fin};
        // A password holding the word is no final unless the user part follows it.
        const QByteArray raro = mensajeDatos("JUAN", "1.2.3.4", "xPASOFINALy");
        // The word inside a password does not start a second message; the read stays whole.
        QTest::newRow("palabra dentro de la contraseña") << raro << QList<QByteArray>{raro};
        const QByteArray otroUsuario = datos + mensajeFinal("PEDRO");
        // A final naming a different user stays attached to the push.
        QTest::newRow("final de otro usuario") << otroUsuario << QList<QByteArray>{otroUsuario};
        const QByteArray largo = mensajeDatos("ABCDEFGHIJKLMNOPQ", "1.2.3.4", "c");
        const QByteArray finLargo = mensajeFinal("ABCDEFGHIJKLMNOPQ");
        // The final of a 17-character name is still split off, although the user read from the
        // push keeps only 15 characters.
        QTest::newRow("nombre largo") << largo + finLargo << QList<QByteArray>{largo, finLargo};
        // A password that holds the word and a part of the user field, as a hostile client
        // could choose to have the stored password cut to nothing.
        for (const QByteArray& contrasena :
             {QByteArray("PASOFINALK"), QByteArray("PASOFINALKB"), QByteArray("PASOFINAL"),
              QByteArray("PASOFINALKB    ")}) {
            // Each password is a start of the 25-byte final for "KB" ("PASOFINALKB" plus 14
            // blanks) without being all of it, so nothing may be cut from the message.
            const QByteArray m = mensajeDatos("KB", "", QString::fromLatin1(contrasena));
            // Row names must be C strings; adding the password keeps every row name distinct.
            QTest::newRow(("push de KB con contraseña " + contrasena).constData())
                << m << QList<QByteArray>{m};
            const QByteArray o = mensajeObtenerIP("KB", QString::fromLatin1(contrasena));
            QTest::newRow(("fetch de KB con contraseña " + contrasena).constData())
                << o << QList<QByteArray>{o};
        }
        // The joined final still splits after such a password.
        const QByteArray kb = mensajeDatos("KB", "", "PASOFINALK");
        // After a password that begins like the final, the real final for the same user still
        // splits off.
        QTest::newRow("contraseña con la palabra y el final")
            << kb + mensajeFinal("KB") << QList<QByteArray>{kb, mensajeFinal("KB")};
        // A final whose user part is cut short or has a blank too many is no final.
        const QByteArray corto = datos + mensajeFinal("JUAN").left(24);
        // A final of 24 bytes (one short) or 26 bytes (one over) is not split off; only the exact
        // 25 bytes are.
        QTest::newRow("final sin su último blanco") << corto << QList<QByteArray>{corto};
        const QByteArray sobra = datos + mensajeFinal("JUAN") + ' ';
        QTest::newRow("final con un blanco de más") << sobra << QList<QByteArray>{sobra};
        // When the first message is not recognised, no final is split from it.
        QTest::newRow("desconocido con final")
            << QByteArray("BASURA") + fin << QList<QByteArray>{QByteArray("BASURA") + fin};
    }
    void separar() {
        QFETCH(QByteArray, lectura);
        QFETCH(QList<QByteArray>, mensajes);
        // The list comparison checks both the number of messages and the bytes of each one.
        QCOMPARE(separarLectura(lectura), mensajes);
    }

    // What a client recognises in one read.
    void reconocer_data() {
        QTest::addColumn<QByteArray>("lectura");
        QTest::addColumn<int>("respuesta");
        QTest::addColumn<QString>("ip");
        QTest::newRow("final") << finalServidor << int(Respuesta::FinalServidor) << QString();
        QTest::newRow("contraseña")
            << contrasenaNoValida << int(Respuesta::ContrasenaNoValida) << QString();
        QTest::newRow("no existe")
            << usuarioNoExiste << int(Respuesta::UsuarioNoExiste) << QString();
        // Two fixed replies in one read match neither, since a fixed reply is recognised only as
        // the whole read.
        QTest::newRow("dos respuestas juntas")
            << contrasenaNoValida + finalServidor << int(Respuesta::Otra) << QString();
        // PASOIP is the exception: when the server's final follows it, the read is still
        // recognised as PASOIP, and the IP is read from the front.
        QTest::newRow("PASOIP y final juntos")
            << mensajeIP("192.0.2.15", "14/12/2008", "18:05:31") + finalServidor
            << int(Respuesta::IP) << QStringLiteral("192.0.2.15");
        // An all-blank PASOIP is still an IP reply, with an empty address.
        QTest::newRow("PASOIP de 48 blancos")
            << mensajeIP("", "", "") << int(Respuesta::IP) << QString();
        // One trailing blank is enough to lose the match.
        QTest::newRow("final con un blanco")
            << finalServidor + ' ' << int(Respuesta::Otra) << QString();
        QTest::newRow("vacío") << QByteArray() << int(Respuesta::Otra) << QString();
    }
    void reconocer() {
        QFETCH(QByteArray, lectura);
        QFETCH(int, respuesta);
        QFETCH(QString, ip);
        QCOMPARE(int(protocolo::reconocer(lectura)), respuesta);
        // Only IP replies carry an address, so the other rows skip this check.
        if (respuesta == int(Respuesta::IP)) {
            QCOMPARE(leerDatosIP(lectura).ip, ip);
        }
    }

    void leerDatosIPCompleto() {
        // Each of the three fields comes back with its padding blanks removed.
        const DatosIP d = leerDatosIP(mensajeIP("192.0.2.15", "14/12/2008", "18:05:31"));
        QCOMPARE(d.ip, QStringLiteral("192.0.2.15"));
        QCOMPARE(d.fecha, QStringLiteral("14/12/2008"));
        QCOMPARE(d.hora, QStringLiteral("18:05:31"));
    }
};

// Runs every slot without creating an application object.
QTEST_APPLESS_MAIN(TstProtocolo)
#include "tst_protocolo.moc"
