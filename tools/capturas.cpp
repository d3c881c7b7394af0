// Renders the program's windows to PNG files for the documentation, without a display:
//   pellumbra-capturas <folder>
// writes compacta.png, ampliada.png, menu_bandeja.png, acercade.png, email.png,
// recepcion_ping.png, envio_ping.png and ejecutar_fichero.png into <folder>.
// The window runs over a settings file in a temporary folder, so no file of the user's or of
// the source tree is read or written.
#include "Configuracion.h"
#include "EnvioPing.h"
#include "FicheroIni.h"
#include "RespuestaPing.h"
#include "UnidadAcercaDe.h"
#include "UnidadConfiguracionEMail.h"
#include "UnidadEjecutarFichero.h"
#include "UnidadEnvioPing.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadPing.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace {

QTextStream& err() {
    static QTextStream s(stderr);
    return s;
}

// Lets the window system lay out and paint what was just shown.
void asentar() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

bool guardar(QWidget* w, const QDir& carpeta, const QString& nombre) {
    asentar();
    const QString ruta = carpeta.filePath(nombre);
    if (!w->grab().save(ruta, "PNG")) {
        err() << "No se pudo escribir " << ruta << Qt::endl;
        return false;
    }
    QTextStream(stdout) << ruta << Qt::endl;
    return true;
}

// A settings file with a known IP and a few notifiers switched on, so that the options panel
// shows their buttons and the information beside them.
void escribirConfiguracion(const RutasPrograma& rutas) {
    FicheroIni ini(rutas.ini);
    const QString& cfg = seccion::configuracion;
    ini.escribirTexto(cfg, QStringLiteral("IP Pública"), QStringLiteral("203.0.113.45"));
    ini.escribirReal(cfg, QStringLiteral("Intervalo de comprobación"), 600);
    ini.escribirBooleano(cfg, QStringLiteral("Enviar E-Mail"), true);
    ini.escribirBooleano(cfg, QStringLiteral("Guardar IP en PC Remoto"), true);
    ini.escribirBooleano(cfg, QStringLiteral("Guardar IP en Servidor BD"), true);
    ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);

    ini.escribirTexto(seccion::email, QStringLiteral("Servidor"),
                      QStringLiteral("smtp.example.org"));
    ini.escribirTexto(seccion::email, QStringLiteral("Usuario"), QStringLiteral("ana"));
    ini.escribirTexto(seccion::email, QStringLiteral("E-Mail origen"),
                      QStringLiteral("pellumbra@example.org"));
    ini.escribirTexto(seccion::email, QStringLiteral("E-Mail destinatario"),
                      QStringLiteral("ana.garcia@example.org"));
    ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"), QStringLiteral("ana"));
    ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("192.0.2.10"));
    ini.escribirTexto(seccion::clienteBD, QStringLiteral("Servidor"),
                      QStringLiteral("bd.example.org"));
    ini.escribirTexto(seccion::clienteBD, QStringLiteral("Usuario"), QStringLiteral("ana"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Uso: %s <carpeta de salida>\n", argv[0]);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Private configuration and runtime folders: the autostart entry and any lock stay there.
    QTemporaryDir config;
    QTemporaryDir runtime; // created with mode 0700, as the runtime folder must be
    QTemporaryDir programa;
    if (!config.isValid() || !runtime.isValid() || !programa.isValid()) {
        std::fprintf(stderr, "No se pudo crear una carpeta temporal\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    QApplication aplicacion(argc, argv);
    QDir salida(QString::fromLocal8Bit(argv[1]));
    if (!salida.mkpath(QStringLiteral("."))) {
        err() << "No se pudo crear la carpeta " << salida.path() << Qt::endl;
        return 1;
    }

    TformMenuPrincipal::Entorno entorno;
    entorno.rutaEjecutable = programa.filePath(QStringLiteral("pellumbra-publica"));
    entorno.rutas = RutasPrograma::para(entorno.rutaEjecutable);
    entorno.mayusculasPulsadas = [] { return false; };
    escribirConfiguracion(entorno.rutas);

    TformMenuPrincipal ventana(entorno);
    ventana.show();
    bool ok = guardar(&ventana, salida, QStringLiteral("compacta.png"));

    ventana.actOpcionesExecute();
    ventana.ponerEstado(0, QStringLiteral("La IP pública NO ha cambiado"));
    ventana.ponerEstado(1, QStringLiteral("Envío de email correcto"));
    ok = guardar(&ventana, salida, QStringLiteral("ampliada.png")) && ok;

    QMenu* menu = ventana.PopupMenu1;
    if (!ventana.actMostrarAplicacion->isVisible() ||
        !ventana.actMostrarAplicacion->font().bold()) {
        err() << "\"Mostrar aplicación\" no está visible y en negrita en el menú de la bandeja"
              << Qt::endl;
        ok = false;
    }
    menu->ensurePolished();
    menu->adjustSize();
    menu->popup(QPoint(0, 0));
    ok = guardar(menu, salida, QStringLiteral("menu_bandeja.png")) && ok;
    menu->hide();

    TformAcercaDe acerca(&ventana);
    acerca.show();
    ok = guardar(&acerca, salida, QStringLiteral("acercade.png")) && ok;
    acerca.hide();

    TformConfiguracionEMail email(entorno.rutas.ini, entorno.rutas.carpeta, &ventana);
    email.show();
    ok = guardar(&email, salida, QStringLiteral("email.png")) && ok;
    email.hide();

    TformRecepcionPing recepcion(entorno.rutas.ini, &ventana);
    recepcion.show();
    ok = guardar(&recepcion, salida, QStringLiteral("recepcion_ping.png")) && ok;
    recepcion.hide();

    // A real sweep of three loopback addresses, answered by a local responder.
    {
        RespuestaPing respuesta;
        respuesta.ponerTexto(QStringLiteral("Recepción de ping correcta"));
        QTcpServer libre;
        libre.listen(QHostAddress::Any, 0);
        const quint16 puerto = libre.serverPort();
        libre.close();
        respuesta.ponerPuerto(puerto);
        respuesta.activar();
        TformEnvioPing envio(entorno.rutas.ini);
        envio.setAttribute(Qt::WA_DeleteOnClose, false);
        envio.show();
        envio.txtPuerto->setText(QString::number(puerto));
        envio.txtD1->setText(QStringLiteral("127"));
        envio.txtD2->setText(QStringLiteral("0"));
        envio.txtD3->setText(QStringLiteral("0"));
        envio.txtD4->setText(QStringLiteral("1"));
        envio.txtH4->setText(QStringLiteral("3"));
        QEventLoop bucle;
        QObject::connect(envio.envio, &EnvioPing::finalizado, &bucle, &QEventLoop::quit);
        QTimer::singleShot(20000, &bucle, &QEventLoop::quit);
        envio.bEnviarClick();
        bucle.exec();
        ok = guardar(&envio, salida, QStringLiteral("envio_ping.png")) && ok;
        envio.hide();
    }

    {
        TformEjecutarFichero lanzar(entorno.rutas.ini, ventana.moduloDatos(), nullptr, &ventana);
        lanzar.txtIPObtenida->setText(QStringLiteral("198.51.100.23"));
        lanzar.txtIPServidor->setText(QStringLiteral("bd.example.org"));
        lanzar.txtBD->setText(QStringLiteral("corvelt"));
        lanzar.txtTabla->setEditText(QStringLiteral("ip"));
        lanzar.txtProtocolo->setEditText(QStringLiteral("mysql-4.1"));
        lanzar.show();
        ok = guardar(&lanzar, salida, QStringLiteral("ejecutar_fichero.png")) && ok;
        lanzar.hide();
    }

    ventana.hide();
    return ok ? 0 : 1;
}
