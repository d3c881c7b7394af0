// The application's error handler: an error escaping an event handler is shown and the event
// loop goes on.
#include "AplicacionPellumbra.h"
#include "Errores.h"
#include "Soporte.h"

#include <QTest>
#include <QTimer>

class TstAplicacion : public QObject {
    Q_OBJECT
private slots:
    void errorEscapadoSeMuestraYElBucleSigue_data() {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("mensaje");
        QTest::newRow("error del programa") << 0 << "No se puede escribir el fichero \"x.ini\"";
        QTest::newRow("excepcion estandar") << 1 << "fallo estándar";
    }
    void errorEscapadoSeMuestraYElBucleSigue() {
        QFETCH(int, tipo);
        QFETCH(QString, mensaje);
        soporte::CapturaMensajes cajas;
        bool despues = false;
        QTimer::singleShot(0, qApp, [&] {
            if (tipo == 0) {
                throw ErrorPellumbra(QStringLiteral("EFicheroIni"), mensaje);
            }
            throw std::runtime_error(mensaje.toStdString());
        });
        QTimer::singleShot(20, qApp, [&] { despues = true; });
        QTRY_VERIFY_WITH_TIMEOUT(despues, 5000);
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos().first().icono, mensajes::Icono::Error);
        QCOMPARE(cajas.recibidos().first().texto, mensaje);
        QCOMPARE(cajas.recibidos().first().titulo, QStringLiteral("Pellumbra pública"));
    }
};

int main(int argc, char** argv) {
    AplicacionPellumbra aplicacion(argc, argv);
    TstAplicacion prueba;
    return QTest::qExec(&prueba, argc, argv);
}
#include "tst_aplicacion.moc"
