// Renders the program's windows to PNG files for the documentation, without a display:
//   pellumbra-capturas <folder>
// writes into <folder> one PNG per window: compacta, ampliada, menu_bandeja, acercade,
// email (also as configuracion_email), servidor_ips, pc_remoto, obtener_ip_remoto,
// cliente_bd, servidor_bd, obtener_ip_bd, obtener_ip_publica, log, recepcion_ping,
// envio_ping, ejecutar_fichero and configuracion_dns.
// The window runs over a settings file in a temporary folder, so no file of the user's or of
// the source tree is read or written.
#include "Configuracion.h"
#include "ConfiguracionDNS.h"
#include "EnvioPing.h"
#include "FicheroIni.h"
#include "RegistroSucesos.h"
#include "RespuestaPing.h"
#include "UnidadAcercaDe.h"
#include "UnidadConfiguracionClienteBD.h"
#include "UnidadConfiguracionDNS.h"
#include "UnidadConfiguracionEMail.h"
#include "UnidadConfiguracionGuardarIPs.h"
#include "UnidadConfiguracionServidorIPs.h"
#include "UnidadConfigurarServidorBDActual.h"
#include "UnidadEjecutarFichero.h"
#include "UnidadEnvioPing.h"
#include "UnidadLog.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadObtenerIP.h"
#include "UnidadObtenerIPBD.h"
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

// Shows a window, saves it under each of `nombres` and hides it.
bool capturar(QWidget* w, const QDir& carpeta, const QStringList& nombres) {
    w->show();
    bool ok = true;
    for (const QString& n : nombres) {
        ok = guardar(w, carpeta, n + QStringLiteral(".png")) && ok;
    }
    w->hide();
    return ok;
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
    ini.escribirBooleano(seccion::dnsDinamico, claveDNS::actualizar, true);
    ini.escribirTexto(seccion::dnsDinamico, claveDNS::servidor, QStringLiteral("dyn.example.net"));
    ini.escribirTexto(seccion::dnsDinamico, claveDNS::nombres,
                      QStringLiteral("casa-ana.example.net"));
    ini.escribirTexto(seccion::dnsDinamico, claveDNS::usuario, QStringLiteral("ana"));
    ini.escribirCifrado(seccion::dnsDinamico, claveDNS::contrasena, QStringLiteral("ejemplo"),
                        semillaConfiguracion(ini));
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

    // The path of a typical installed copy, not the temporary folder this tool runs in.
    TformAcercaDe acerca(
        QStringLiteral("/home/ana/.config/pellumbra-publica/pellumbra-publica.ini"), &ventana);
    ok = capturar(&acerca, salida, {QStringLiteral("acercade")}) && ok;

    TformConfiguracionEMail email(entorno.rutas.ini, entorno.rutas.carpeta, &ventana);
    ok = capturar(&email, salida,
                  {QStringLiteral("email"), QStringLiteral("configuracion_email")}) &&
         ok;

    TformConfiguracionDNS dns(entorno.rutas.ini, entorno.rutas.carpeta,
                              QStringLiteral("203.0.113.45"), {}, &ventana);
    ok = capturar(&dns, salida, {QStringLiteral("configuracion_dns")}) && ok;

    // The store's default path as an installed copy shows it (the dialog writes only on save).
    TformConfigurarServidorGuardarIP servidorIPs(
        entorno.rutas.ini, QStringLiteral("/home/ana/.config/pellumbra-publica/IPs.ini"), &ventana);
    ok = capturar(&servidorIPs, salida, {QStringLiteral("servidor_ips")}) && ok;

    // The remote PC's window in its two modes, titled as the main window titles it.
    const std::pair<int, const char*> modosRemoto[] = {
        {TformConfiguracionServidorIPs::tagGuardar, "pc_remoto"},
        {TformConfiguracionServidorIPs::tagObtener, "obtener_ip_remoto"}};
    for (const auto& [tag, nombre] : modosRemoto) {
        TformConfiguracionServidorIPs remoto(entorno.rutas.ini, QStringLiteral("203.0.113.45"),
                                             &ventana);
        remoto.ponerTag(tag);
        remoto.setWindowTitle(tag == TformConfiguracionServidorIPs::tagGuardar
                                  ? QStringLiteral("Configurar conexión a PC Remoto...")
                                  : QStringLiteral("Obtener IP de usuario..."));
        ok = capturar(&remoto, salida, {QString::fromLatin1(nombre)}) && ok;
    }

    {
        TformConfiguracionClienteBD clienteBD(entorno.rutas.ini, ventana.moduloDatos(), &ventana);
        ok = capturar(&clienteBD, salida, {QStringLiteral("cliente_bd")}) && ok;
        TformConfigurarServidorBDActual servidorBD(entorno.rutas.ini, ventana.moduloDatos(),
                                                   &ventana);
        ok = capturar(&servidorBD, salida, {QStringLiteral("servidor_bd")}) && ok;
        TformObtenerIPBD obtenerBD(entorno.rutas.ini, ventana.moduloDatos(), &ventana);
        ok = capturar(&obtenerBD, salida, {QStringLiteral("obtener_ip_bd")}) && ok;
    }

    TformObtenerIP obtenerIP(entorno.rutas.ini, &ventana);
    ok = capturar(&obtenerIP, salida, {QStringLiteral("obtener_ip_publica")}) && ok;

    // The log window over a file with a few typical lines (the messages start with a blank,
    // as the program's own do, to part them from the time).
    ventana.mLog->registrarSuceso(QStringLiteral(" Obteniendo IP pública"));
    ventana.mLog->registrarSuceso(
        QStringLiteral(" La IP pública ha cambiado, la nueva es: 203.0.113.45"));
    ventana.mLog->registrarSuceso(
        QStringLiteral(" Envío de email correcto a: ana.garcia@example.org"));
    ventana.mLog->escribirFichero(entorno.rutas.log);
    TformLog log(entorno.rutas.log, &ventana);
    ok = capturar(&log, salida, {QStringLiteral("log")}) && ok;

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
