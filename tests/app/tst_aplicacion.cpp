// The application's error handler: an error escaping an event handler is shown and the event
// loop goes on.
#include "AplicacionPellumbra.h"
#include "Errores.h"
#include "Soporte.h"

#include <QDir>
#include <QEventLoop>
#include <QSaveFile>
#include <QTemporaryDir>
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

    // Errors raised while an error box waits for its answer (its event loop runs timers and
    // sockets) open no box on top of it: they are counted and go to standard error.
    void unaCajaDeErrorALaVez() {
        int abiertas = 0;
        int profundidad = 0;
        int profundidadMaxima = 0;
        mensajes::ponerManejador([&](const mensajes::Mensaje&) {
            ++abiertas;
            profundidadMaxima = qMax(profundidadMaxima, ++profundidad);
            QEventLoop bucle;
            QTimer::singleShot(600, &bucle, &QEventLoop::quit);
            bucle.exec();
            --profundidad;
            return QMessageBox::Ok;
        });
        const int antes = AplicacionPellumbra::erroresSinMostrar();
        // Five independent handlers fail, 100 ms apart: the first opens a box, the others
        // come while it waits.
        int lanzados = 0;
        for (int i = 0; i < 5; ++i) {
            QTimer::singleShot(100 * i, qApp, [&lanzados] {
                ++lanzados;
                throw ErrorPellumbra(QStringLiteral("EPrueba"), QStringLiteral("fallo"));
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(lanzados == 5 && profundidad == 0, 10000);
        mensajes::ponerManejador(nullptr);
        QCOMPARE(profundidadMaxima, 1);
        QVERIFY(!AplicacionPellumbra::cajaDeErrorAbierta());
        QCOMPARE(abiertas + AplicacionPellumbra::erroresSinMostrar() - antes, 5);
        QCOMPARE(abiertas, 1);

        // Once the box is answered, the next error is shown again.
        soporte::CapturaMensajes cajas;
        QTimer::singleShot(0, qApp, [] {
            throw ErrorPellumbra(QStringLiteral("EPrueba"), QStringLiteral("después"));
        });
        QTRY_COMPARE(cajas.recibidos().size(), 1);
    }

    // Qt's own texts (file dialogs, buttons, the reasons of failed file operations) are Spanish.
    void textosDeQtEnEspanol() {
        auto* app = static_cast<AplicacionPellumbra*>(qApp);
        QVERIFY2(app->cargarTraduccionesQt(), "qtbase_es.qm no está instalado");
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"),
                 QStringLiteral("Guardar como"));
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("carpeta")));
        QSaveFile f(dir.filePath(QStringLiteral("carpeta")));
        QVERIFY(!f.open(QIODevice::WriteOnly));
        QCOMPARE(f.errorString(),
                 QStringLiteral("El nombre de archivo se refiere a un directorio"));
    }
};

int main(int argc, char** argv) {
    AplicacionPellumbra aplicacion(argc, argv);
    TstAplicacion prueba;
    return QTest::qExec(&prueba, argc, argv);
}
#include "tst_aplicacion.moc"
