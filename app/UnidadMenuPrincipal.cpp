/*
 * Builds and runs the main window. Actions are made from a table and bound to buttons, menus and
 * the tray. A compact view holds the address and the buttons; the options panel, menu bar and
 * status bar appear only in the expanded view. A check starts in actObtenetIPPublicaExecute, from
 * the timer, a button, a network change or the start-up delay. It runs in CicloComprobacion with
 * four notifiers and ends in alTerminarComprobacion, which stores the address, saves and re-arms
 * the timer. comprobando(), pasoEnEspera_ and cerrado_ stop a second check, send or wait from
 * starting while one is under way or the window is closing.
 */
#include "UnidadMenuPrincipal.h"

#include "ActualizacionDNS.h"
#include "AplicacionPellumbra.h"
#include "BotonAccion.h"
#include "Constantes.h"
#include "EjecucionInicio.h"
#include "EnvioEMail.h"
#include "Errores.h"
#include "EsperaBD.h"
#include "EsperaSegundoPlano.h"
#include "FicheroIni.h"
#include "GuardarIPBD.h"
#include "Mensajes.h"
#include "NotificadorBD.h"
#include "NotificadorDNS.h"
#include "NotificadorEMail.h"
#include "NotificadorPCRemoto.h"
#include "ObtenerIPPublica.h"
#include "Protocolo.h"
#include "RegistroSucesos.h"
#include "RespuestaPing.h"
#include "ServidorIPs.h"
#include "Temporizador.h"
#include "Texto.h"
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
#include "UnidadModuloDatos.h"
#include "UnidadObtenerIP.h"
#include "UnidadObtenerIPBD.h"
#include "UnidadPing.h"
#include "VigilanteRed.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmapCache>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Used both by the start-up read in FormCreate and by the save, so the two spell the key the same
// way.
const QString claveComprobarAlIniciar = QStringLiteral("Comprobar al iniciar");
// From the start to the first check, when "Comprobar al iniciar" is on.
constexpr int esperaComprobacionInicial = 3000;

// Where a window frame `marco` goes to lie inside `zona`: moved up and left as far as it
// sticks out at the bottom or right, then down and right so its top-left corner stays in.
QPoint dentroDe(const QRect& marco, const QRect& zona) {
    QPoint p = marco.topLeft();
    // zona.right()+1 is the first column past the area. Example: area 0..1919, frame 500 wide at
    // x=1600 gives min(1600, 1920-500)=1420. A frame wider than the area is put back at
    // zona.left() by the outer qMax.
    p.setX(qMax(zona.left(), qMin(p.x(), zona.right() + 1 - marco.width())));
    // Same rule for rows. Example: area 0..1039, frame 600 high at y=700 gives min(700,
    // 1040-600)=440.
    p.setY(qMax(zona.top(), qMin(p.y(), zona.bottom() + 1 - marco.height())));
    return p;
}

// Restores the normal pointer when a busy stretch ends, however it ends.
struct CursorOcupado {
    // Each instance pushes one override cursor and its destructor pops one, so nested busy
    // stretches stack and unwind in order, even when an exception leaves the scope.
    CursorOcupado() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorOcupado() { QGuiApplication::restoreOverrideCursor(); }
    // Copying is deleted so one push can never be popped twice.
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
};

// The banner, drawn from its SVG at build time into raw pixels (app/herramientas/PintarSvg.cpp)
// at the size the window shows it.
QPixmap pixmapBanner() {
    constexpr int ancho = 410;
    constexpr int alto = 40;
    QFile f(QStringLiteral(":/recursos/banner-410x40.argb"));
    const QByteArray datos = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    // The resource is raw pixels with no header and must be exactly 410×40×4 = 65,600 bytes. Any
    // other size, including the empty array from a failed open, gives an empty pixmap; the label's
    // background colour still fills the strip.
    if (datos.size() != qsizetype(ancho) * alto * 4) {
        return {};
    }
    // This QImage only views the array's bytes, with a stride of 410×4 = 1,640 bytes per row.
    const QImage imagen(reinterpret_cast<const uchar*>(datos.constData()), ancho, alto, ancho * 4,
                        QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(imagen.copy()); // the copy owns its pixels
}

// The program's icon, drawn from its SVG with QSvgRenderer when a size is asked for. A QIcon
// made from the file name would find and load Qt's SVG icon plugin at start-up for it.
class IconoSvg : public QIconEngine {
public:
    explicit IconoSvg(QString recurso) : recurso_(std::move(recurso)) {}

    void paint(QPainter* pintor, const QRect& zona, QIcon::Mode, QIcon::State) override {
        // Created on the first paint, not in the constructor. Clones made after that share the
        // parsed renderer through the shared_ptr; clones made earlier parse their own.
        if (!svg_) { // parsed once, for all the sizes asked for
            svg_ = std::make_shared<QSvgRenderer>(recurso_);
        }
        svg_->render(pintor, zona);
    }

    QPixmap pixmap(const QSize& tamano, QIcon::Mode modo, QIcon::State estado) override {
        // The key joins the resource path and the size, for example ":/recursos/icono.svg@32x32",
        // so each size is drawn once for as long as QPixmapCache keeps it.
        const QString clave =
            recurso_ + QStringLiteral("@%1x%2").arg(tamano.width()).arg(tamano.height());
        QPixmap p;
        if (!QPixmapCache::find(clave, &p)) {
            QImage imagen(tamano, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels; filling with transparent keeps whatever the SVG
            // does not cover see-through.
            imagen.fill(Qt::transparent);
            QPainter pintor(&imagen);
            paint(&pintor, imagen.rect(), modo, estado);
            // The painter is ended before the image is converted, so the pixmap gets the finished
            // drawing.
            pintor.end();
            p = QPixmap::fromImage(std::move(imagen));
            QPixmapCache::insert(clave, p);
        }
        return p;
    }

    // The copy keeps the path and shares the renderer pointer.
    QIconEngine* clone() const override { return new IconoSvg(*this); }

private:
    QString recurso_;
    std::shared_ptr<QSvgRenderer> svg_;
};

QLabel* etiquetaInfo(QWidget* padre, const char* nombre) {
    // One text colour for every information label beside the options and under the slider; the
    // object name lets each be found by name.
    auto* l = new QLabel(padre);
    l->setObjectName(QString::fromLatin1(nombre));
    l->setStyleSheet(QStringLiteral("color: #8b0000;"));
    return l;
}

} // namespace

// The Shift test asks the keyboard when it is called, not when this Entorno is built, so
// FormCreate sees the keys held at that moment.
TformMenuPrincipal::Entorno TformMenuPrincipal::Entorno::delPrograma() {
    Entorno e;
    e.rutas = RutasPrograma::delEjecutable();
    e.rutaEjecutable = QCoreApplication::applicationFilePath();
    e.mayusculasPulsadas = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    };
    return e;
}

// Several members are initialised from fields of the notifiers, so the notifiers are built first
// in this same list.
TformMenuPrincipal::TformMenuPrincipal(Entorno entorno, QWidget* padre)
    : QMainWindow(padre), notificadorEMail(new NotificadorEMail(this)),
      notificadorBD(new NotificadorBD(this)), notificadorPCRemoto(new NotificadorPCRemoto(this)),
      notificadorDNS(new NotificadorDNS(this)), ciclo(new CicloComprobacion(this)),
      opcionesEMail(notificadorEMail->opciones), reintentarEMail(notificadorEMail->reintentar),
      reintentarBD(notificadorBD->reintentar), reintentarPCRemoto(notificadorPCRemoto->reintentar),
      reintentarDNS(notificadorDNS->reintentar), ConfiguracionDNS(notificadorDNS->cargada),
      reglaDNS(notificadorDNS->regla), entorno_(std::move(entorno)) {
    setObjectName(QStringLiteral("formMenuPrincipal"));
    setWindowTitle(tituloAplicacion);
    // The engine draws the SVG at each size requested (see IconoSvg); the tray icon reuses
    // windowIcon() later.
    setWindowIcon(QIcon(new IconoSvg(QStringLiteral(":/recursos/icono.svg"))));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // Made before anything that can log.
    mLog = new RegistroSucesos(this);
    Timer1 = new Temporizador(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Each tick of the timer starts a check through Timer1Timer.
    connect(Timer1, &Temporizador::disparo, this, &TformMenuPrincipal::Timer1Timer);
    socEnvio = new ClienteIPs(this);
    socEnvio->setObjectName(QStringLiteral("socEnvio"));
    // The remote-PC notifier sends through socEnvio.
    notificadorPCRemoto->ponerCliente(socEnvio);
    socServidorIP = new ServidorIPs(this);
    socServidorIP->setObjectName(QStringLiteral("socServidorIP"));
    // Needs socEnvio and socServidorIP, so it comes after both are built.
    conectarServidorIPs();
    socPing = new RespuestaPing(this);
    connect(socPing, &RespuestaPing::suceso, this, &TformMenuPrincipal::registrarSuceso);
    // One budget for every line that network peers cause, so they cannot crowd out the log.
    auto* sucesosRed = new LimiteSucesos(this);
    socServidorIP->ponerLimiteSucesos(sucesosRed);
    socPing->ponerLimiteSucesos(sucesosRed);
    // The summary line that the budget produces is logged and its save scheduled like any other
    // line from the server.
    connect(sucesosRed, &LimiteSucesos::resumen, this, [this](const QString& linea) {
        registrarSuceso(linea);
        guardarLogServidor();
    });
    connect(socPing, &RespuestaPing::estado, this,
            [this](const QString& texto) { ponerEstado(0, texto); });

    // The order matters. crearControles binds its buttons to the actions from crearAcciones.
    // crearMenus gives TrayIcon1, made in crearControles, its menu. conectarCiclo reads the option
    // boxes.
    crearAcciones();
    crearControles();
    crearMenus();
    conectarCiclo();
    vigilanteRed = new VigilanteRed(this);
    connect(vigilanteRed, &VigilanteRed::comprobar, this,
            &TformMenuPrincipal::redCambiadaComprobar);
    connect(vigilanteRed, &VigilanteRed::suceso, this, &TformMenuPrincipal::registrarSuceso);
    // The text boxes claim some Ctrl keys of their own (Ctrl+E is "end of line" on X11); the
    // window's shortcuts win over them.
    for (QLineEdit* caja : findChildren<QLineEdit*>()) {
        caja->installEventFilter(this);
    }
    // FormCreate loads the settings and decides mostrarAlIniciar_, which is read just below.
    FormCreate();
    // Loading the system's network information (a plugin and its link to the system) takes
    // milliseconds the window needs for its first frame: it starts once that frame is painted
    // (paintEvent), or at the first turn of the event loop when the window starts hidden.
    if (!mostrarAlIniciar_) {
        // vigilanteRed is the context, so the call is dropped if the watcher is destroyed first.
        QTimer::singleShot(0, vigilanteRed, [this] { seguirRedDelSistema(); });
    }
}

void TformMenuPrincipal::paintEvent(QPaintEvent* evento) {
    QMainWindow::paintEvent(evento);
    // Every paint before the first follow posts one call. The extra calls find redSeguida_ and
    // comprobarAlIniciar_ already settled and do nothing.
    if (!redSeguida_) {
        // Posted from inside the paint: it runs once the frame has been flushed.
        QTimer::singleShot(0, vigilanteRed, [this] { seguirRedDelSistema(); });
    }
}

void TformMenuPrincipal::seguirRedDelSistema() {
    if (!redSeguida_) {
        // The flag is set before seguirSistema, so a call reached again from inside it does not
        // follow twice.
        redSeguida_ = true;
        vigilanteRed->seguirSistema();
    }
    if (comprobarAlIniciar_) {
        comprobarAlIniciar_ = false;
        // Scheduled once only, 3000 ms after the network is followed. If a check is already
        // running by then, the start-up check is dropped.
        QTimer::singleShot(esperaComprobacionInicial, this, [this] {
            if (!comprobando()) {
                actObtenetIPPublicaExecute();
            }
        });
    }
}

TformMenuPrincipal::~TformMenuPrincipal() {
    // The server and the push end here, while the window they report to still exists; the
    // server writes what its store still holds.
    socServidorIP->disconnect(this);
    // Disconnected first, so anything they emit while shutting down, such as the server writing
    // its store, reaches no slot of this window.
    socEnvio->disconnect(this);
    socPing->disconnect(this);
    // Deleted here while the window's own members still exist, instead of later in the base-class
    // destructor with the other children.
    delete socServidorIP;
    delete socEnvio;
    delete socPing;
}

// ---------------------------------------------------------------------------------------------
// Construction of the window

void TformMenuPrincipal::crearAcciones() {
    // One row per action: where to store the pointer, the object name, the caption, the hint, the
    // shortcut and the handler.
    struct Definicion {
        QAction** accion;
        const char* nombre;
        const char* titulo;
        const char* pista;
        QKeySequence atajo;
        void (TformMenuPrincipal::*manejador)();
    };
    // Captions and hints are UTF-8 literals, read with fromUtf8 below; an empty hint gives an
    // empty tool tip. Adding an action takes a row here, its member and its handler.
    const Definicion definiciones[] = {
        {&actEnviarEMail, "actEnviarEMail", "Enviar email",
         "Envía un email (con la configuración establecida) con la IP pública actual",
         QKeySequence(Qt::CTRL | Qt::Key_E), &TformMenuPrincipal::actEnviarEMailExecute},
        {&actGuardarConfiguracion, "actGuardarConfiguracion", "Guardar configuración",
         "Guarda la configuración actual", QKeySequence(Qt::CTRL | Qt::Key_G),
         &TformMenuPrincipal::actGuardarConfiguracionExecute},
        {&actObtenetIPPublica, "actObtenetIPPublica", "Obtener IP PC Actual",
         "Obtiene la IP pública actual del PC", QKeySequence(Qt::CTRL | Qt::Key_O),
         &TformMenuPrincipal::actObtenetIPPublicaExecute},
        {&actVerLog, "actVerLog", "Ver &log", "", QKeySequence(Qt::CTRL | Qt::Key_L),
         &TformMenuPrincipal::actVerLogExecute},
        {&actEnviarPing, "actEnviarPing", "Enviar Ping",
         "Envía un ping de comprobación a otro PC con este programa activo",
         QKeySequence(Qt::CTRL | Qt::Key_P), &TformMenuPrincipal::actEnviarPingExecute},
        {&actCerrar, "actCerrar", "Salir", "Cierra esta aplicación",
         QKeySequence(Qt::CTRL | Qt::Key_S), &TformMenuPrincipal::actCerrarExecute},
        {&actConfigurarEMail, "actConfigurarEMail", "Email",
         "Configura los valores para el envío del email cuando cambie la IP",
         QKeySequence(Qt::Key_F7), &TformMenuPrincipal::actConfigurarEMailExecute},
        {&actConfigurarPing, "actConfigurarPing", "Ping",
         "Configurar los valores para la respuesta a un ping externo", QKeySequence(Qt::Key_F8),
         &TformMenuPrincipal::actConfigurarPingExecute},
        {&actConfigurarPCRemoto, "actConfigurarPCRemoto", "PC Remoto",
         "Configura los valores para guardar la IP en un PC remoto", QKeySequence(Qt::Key_F9),
         &TformMenuPrincipal::actConfigurarPCRemotoExecute},
        {&actAcercaDe, "actAcercaDe", "Acerca de...", "Información de la aplicación",
         QKeySequence(), &TformMenuPrincipal::actAcercaDeExecute},
        {&actMinimizar, "actMinimizar", "Minimizar",
         "Minimiza la aplicación en la barra de notificación", QKeySequence(Qt::CTRL | Qt::Key_M),
         &TformMenuPrincipal::actMinimizarExecute},
        {&actMostrarAplicacion, "actMostrarAplicacion", "Mostrar aplicación",
         "Muestra la aplicación", QKeySequence(), &TformMenuPrincipal::actMostrarAplicacionExecute},
        {&actConfigurarServidor, "actConfigurarServidor", "Servidor IPs",
         "Configurar los valores para hacer que este PC sea servidor para guardado de IPs",
         QKeySequence(Qt::Key_F10), &TformMenuPrincipal::actConfigurarServidorExecute},
        {&actObtenerIPRemoto, "actObtenerIPRemoto", "Obtener IP de PC remoto",
         "Obtiene la IP pública de un usuario alojada en un PC remoto",
         QKeySequence(Qt::CTRL | Qt::Key_R), &TformMenuPrincipal::actObtenerIPRemotoExecute},
        {&actConfigurarIPPublica, "actConfigurarIPPublica", "Obtención de IP",
         "Configurar la obtención de la IP Pública", QKeySequence(),
         &TformMenuPrincipal::actConfigurarIPPublicaExecute},
        {&actEjecutarFichero, "actEjecutarFichero", "Ejecutar fichero",
         "Ejecuta un fichero pasando como parámetro la IP pública", QKeySequence(),
         &TformMenuPrincipal::actEjecutarFicheroExecute},
        {&actConfigurarServidorBD, "actConfigurarServidorBD", "Acceso BD",
         "Configura el acceso como cliente al Servidor de Bases de Datos para guardar la IP",
         QKeySequence(), &TformMenuPrincipal::actConfigurarServidorBDExecute},
        {&actConfigurarServidorBDActual, "actConfigurarServidorBDActual", "Servidor BD",
         "Configura este PC para ser servidor de BD de otros", QKeySequence(),
         &TformMenuPrincipal::actConfigurarServidorBDActualExecute},
        {&actObtenerIPBD, "actObtenerIPBD", "Obtener IP Servidor BD",
         "Obtiene una IP pública de un Servidor de BD", QKeySequence(),
         &TformMenuPrincipal::actObtenerIPBDExecute},
        {&actLimpiarIP, "actLimpiarIP", "Limpiar IP",
         "Elimina la IP actual para poder volver a obtenerla y guardarla", QKeySequence(),
         &TformMenuPrincipal::actLimpiarIPExecute},
        {&actOpciones, "actOpciones", "Opciones >>",
         "Muestra las opciones de configuración avanzadas", QKeySequence(),
         &TformMenuPrincipal::actOpcionesExecute},
        {&actConfigurarDNS, "actConfigurarDNS", "DNS dinámico",
         "Configura la actualización de los nombres de DNS dinámico cuando cambie la IP",
         QKeySequence(), &TformMenuPrincipal::actConfigurarDNSExecute},
    };
    for (const Definicion& d : definiciones) {
        // Owned by the window, so every action lives as long as the buttons and menus that show
        // it.
        auto* a = new QAction(QString::fromUtf8(d.titulo), this);
        a->setObjectName(QString::fromLatin1(d.nombre));
        a->setToolTip(QString::fromUtf8(d.pista));
        a->setShortcut(d.atajo);
        // The shortcut fires whenever this window is the active one, whichever child has the
        // focus.
        a->setShortcutContext(Qt::WindowShortcut);
        if (d.manejador) {
            connect(a, &QAction::triggered, this, d.manejador);
        }
        addAction(a); // shortcuts work in both views, with or without the menu bar
        *d.accion = a;
    }
    // Bold marks the tray menu's default entry, the one set with setDefaultAction in crearMenus.
    QFont negrita = actMostrarAplicacion->font();
    negrita.setBold(true);
    actMostrarAplicacion->setFont(negrita);
}

void TformMenuPrincipal::crearControles() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("fondo"));
    setCentralWidget(central);
    auto* columna = new QVBoxLayout(central);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);

    // The banner: the artwork at its left, its last colour carried to the window's edge.
    img = new QLabel(central);
    img->setObjectName(QStringLiteral("img"));
    // May be an empty pixmap (see pixmapBanner); the fixed height and the background colour keep
    // the strip's shape.
    img->setPixmap(pixmapBanner());
    img->setFixedHeight(40);
    img->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    img->setStyleSheet(QStringLiteral("background-color: #8fc1f2;"));
    img->setCursor(Qt::PointingHandCursor);
    img->setToolTip(hostFabricante());
    // A release on the banner reaches eventFilter and opens the maker's page through imgClick.
    img->installEventFilter(this);
    columna->addWidget(img);

    franja = new QFrame(central);
    // A 3-pixel strip under the banner; FormCreate shows it.
    franja->setObjectName(QStringLiteral("franja"));
    franja->setFixedHeight(3);
    franja->setStyleSheet(QStringLiteral("background-color: #f2a33a;"));
    columna->addWidget(franja);

    auto* compacto = new QWidget(central);
    // Fixed to the compact width, so the address row and buttons keep their place when the window
    // grows to the expanded size.
    compacto->setFixedWidth(tamanoCompacto.width());
    auto* filas = new QVBoxLayout(compacto);
    filas->setContentsMargins(6, 5, 6, 5);
    filas->setSpacing(4);
    auto* filaIP = new QHBoxLayout;
    filaIP->addWidget(new QLabel(QStringLiteral("IP Pública actual"), compacto));
    txtIPPublica = new QLineEdit(compacto);
    txtIPPublica->setObjectName(QStringLiteral("txtIPPublica"));
    // It shows the address (selectable, for copying); nothing reads it back. Read-only also
    // spares the idle program the blinking cursor's wake-ups.
    txtIPPublica->setReadOnly(true);
    filaIP->addWidget(txtIPPublica, 1);
    auto* bLimpiarIP = new BotonAccion(actLimpiarIP, compacto);
    bLimpiarIP->setObjectName(QStringLiteral("bLimpiarIP"));
    filaIP->addWidget(bLimpiarIP);
    filas->addLayout(filaIP);

    // The button row, in two lines so every caption fits the compact width.
    const std::pair<QAction*, const char*> filaBotones[] = {{actObtenetIPPublica, "bObtenerIP"},
                                                            {actObtenerIPBD, "bObtenerIPBD"},
                                                            {actMinimizar, "bMinimizar"},
                                                            {actCerrar, "bSalir"},
                                                            {actOpciones, "bOpciones"}};
    // Both lines span six grid columns, so the two look-ups are wider than the other three
    // buttons.
    auto* botones = new QGridLayout;
    botones->setHorizontalSpacing(4);
    botones->setVerticalSpacing(3);
    int i = 0;
    for (const auto& [accion, nombre] : filaBotones) {
        // Every button shows its action's hint except Minimizar's.
        auto* b = new BotonAccion(accion, compacto, accion != actMinimizar);
        b->setObjectName(QString::fromLatin1(nombre));
        // First line: the two look-ups, three columns each; second: the other three.
        if (i < 2) {
            // i=0 and i=1 go to row 0 at columns 0 and 3, each three columns wide.
            botones->addWidget(b, 0, i * 3, 1, 3);
        } else {
            // i=2, 3 and 4 go to row 1 at columns 0, 2 and 4, each two columns wide.
            botones->addWidget(b, 1, (i - 2) * 2, 1, 2);
        }
        if (accion == actOpciones) {
            // Kept so that ponerVista can rename its action between "Opciones >>" and "Opciones
            // <<".
            bOpciones = b;
        }
        ++i;
    }
    filas->addLayout(botones);
    // Fixed height: in the expanded view the spare height goes to the options panel instead.
    compacto->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    columna->addWidget(compacto);

    // The options panel.
    sb = new QScrollArea(central);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setWidgetResizable(true);
    sb->setFrameShape(QFrame::NoFrame);
    sb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QWidget(sb);
    auto* lista = new QVBoxLayout(panel);
    lista->setContentsMargins(8, 4, 8, 4);
    lista->setSpacing(1);
    sb->setWidget(panel);
    columna->addWidget(sb, 1);
    // Takes the spare height while the options panel is hidden.
    columna->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* filaIntervalo = new QHBoxLayout;
    filaIntervalo->addWidget(new QLabel(QStringLiteral("Intervalo comprobación"), panel), 0,
                             Qt::AlignTop);
    auto* columnaSlider = new QVBoxLayout;
    columnaSlider->setSpacing(0);
    tkIntervalo = new QSlider(Qt::Horizontal, panel);
    tkIntervalo->setObjectName(QStringLiteral("tkIntervalo"));
    // 0 is the off position and matches a checked "Desactivar"; a page step moves the slider by
    // 600.
    tkIntervalo->setRange(0, intervaloMaximo);
    tkIntervalo->setSingleStep(1);
    tkIntervalo->setPageStep(600);
    tkIntervalo->setValue(0);
    columnaSlider->addWidget(tkIntervalo);
    lInfoIntervalo = etiquetaInfo(panel, "lInfoIntervalo");
    columnaSlider->addWidget(lInfoIntervalo);
    filaIntervalo->addLayout(columnaSlider, 1);
    // Starts at "0" to agree with the slider's 0 and the checked "Desactivar" box.
    txtIntervalo = new QLineEdit(QStringLiteral("0"), panel);
    txtIntervalo->setObjectName(QStringLiteral("txtIntervalo"));
    txtIntervalo->setFixedWidth(56);
    // Lets eventFilter validate the box when it loses the focus.
    txtIntervalo->installEventFilter(this);
    filaIntervalo->addWidget(txtIntervalo, 0, Qt::AlignTop);
    filaIntervalo->addWidget(new QLabel(QStringLiteral("segundos"), panel), 0, Qt::AlignTop);
    opDesactivarComprobacion = new QCheckBox(QStringLiteral("Desactivar"), panel);
    opDesactivarComprobacion->setObjectName(QStringLiteral("opDesactivarComprobacion"));
    opDesactivarComprobacion->setToolTip(
        QStringLiteral("Marque esta opción para desactivar la comprobación automática de la IP"));
    opDesactivarComprobacion->setChecked(true);
    filaIntervalo->addWidget(opDesactivarComprobacion, 0, Qt::AlignTop);
    lista->addLayout(filaIntervalo);
    // The slider and "Desactivar" run their handlers on every change, by user or program;
    // setting either to the state it has runs nothing.
    connect(tkIntervalo, &QSlider::valueChanged, this, &TformMenuPrincipal::tkIntervaloChange);
    // Handler on toggled, not clicked, so the program's own setChecked calls keep slider and box
    // in step.
    connect(opDesactivarComprobacion, &QCheckBox::toggled, this,
            &TformMenuPrincipal::opDesactivarComprobacionClick);

    // One row per option: the check box, then its information label and its button.
    auto opcion = [&](QCheckBox*& caja, const char* nombre, const char* titulo,
                      QLabel** info = nullptr, const char* nombreInfo = nullptr,
                      BotonAccion** boton = nullptr, QAction* accion = nullptr,
                      const char* nombreBoton = nullptr) {
        // Fills the pointers the caller passes, so each member is set during its own call. The
        // info label's Ignored width lets a long text, such as many DNS names, be cut instead of
        // widening the fixed-size window.
        auto* fila = new QHBoxLayout;
        fila->setSpacing(6);
        caja = new QCheckBox(QString::fromUtf8(titulo), panel);
        caja->setObjectName(QString::fromLatin1(nombre));
        fila->addWidget(caja);
        if (info) {
            *info = etiquetaInfo(panel, nombreInfo);
            (*info)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            fila->addWidget(*info, 1);
        } else {
            fila->addStretch(1);
        }
        if (boton) {
            *boton = new BotonAccion(accion, panel);
            (*boton)->setObjectName(QString::fromLatin1(nombreBoton));
            (*boton)->setVisible(false);
            // Each button starts hidden; its option's click handler shows it.
            fila->addWidget(*boton);
        }
        lista->addLayout(fila);
    };

    opcion(opEjecutarMinimizada, "opEjecutarMinimizada",
           "Ejecutar aplicación minimizada en la barra de notificación al iniciar");
    opcion(opOcultarInicio, "opOcultarInicio", "Ocultar aplicación al iniciar");
    auto* nota = new QLabel(
        QStringLiteral(">> Mantenga pulsadas las mayúsculas para el arranque normal"), panel);
    nota->setObjectName(QStringLiteral("lNotaMayusculas"));
    nota->setContentsMargins(24, 0, 0, 2);
    lista->addWidget(nota);
    opcion(opEjecutarInicio, "opEjecutarInicio", "Ejecutar la aplicación al iniciar Windows");
    opcion(opPing, "opPing", "Activar envío de respuesta a ping externo", nullptr, nullptr,
           &bConfigurarPing, actConfigurarPing, "bConfigurarPing");
    opcion(opEnviarEMail, "opEnviarEMail", "Si cambia la IP enviar nueva por E-Mail", &lInfoEmail,
           "lInfoEmail", &bConfigurarEMail, actConfigurarEMail, "bConfigurarEMail");
    opcion(opGuardarIP, "opGuardarIP", "Si cambia la IP guardar en PC Remoto", &lInfoUsuario,
           "lInfoUsuario", &bConfigurarServidorIPs, actConfigurarPCRemoto,
           "bConfigurarServidorIPs");
    opcion(opGuardarBD, "opGuardarBD", "Si cambia la IP guardar en Base de datos", &lInfoServidorBD,
           "lInfoServidorBD", &bConfigurarServidorBD, actConfigurarServidorBD,
           "bConfigurarServidorBD");
    opcion(opDNSDinamico, "opDNSDinamico", "Si cambia la IP actualizar DNS dinámico", &lInfoDNS,
           "lInfoDNS", &bConfigurarDNS, actConfigurarDNS, "bConfigurarDNS");
    opcion(opServidorIP, "opServidorIP", "Hacer que este PC sea servidor de IPs", nullptr, nullptr,
           &bConfigurarServidor, actConfigurarServidor, "bConfigurarServidor");
    opcion(opServidorBD, "opServidorBD", "Hacer que este PC sea servidor de BD", nullptr, nullptr,
           &bServidorBD, actConfigurarServidorBDActual, "bServidorBD");
    opcion(opLog, "opLog", "Guardar Log de sucesos");
    opcion(opAvisarBandeja, "opAvisarBandeja", "Avisar en la bandeja");
    // Default on; FormCreate then sets it from the configuration.
    opAvisarBandeja->setChecked(true);
    opcion(opComprobarAlIniciar, "opComprobarAlIniciar", "Comprobar al iniciar");
    // Default on, kept when the settings file has no value for it.
    opComprobarAlIniciar->setChecked(true);
    lista->addStretch(1);
    // Hidden until opGuardarIPClick or opGuardarBDClick shows it for a checked option.
    lInfoUsuario->setVisible(false);
    lInfoServidorBD->setVisible(false);

    // clicked fires on user clicks only, never on setChecked. So when FormCreate restores these
    // options, restaurar has to call each handler itself.
    connect(opPing, &QCheckBox::clicked, this, &TformMenuPrincipal::opPingClick);
    connect(opEnviarEMail, &QCheckBox::clicked, this, &TformMenuPrincipal::opEnviarEMailClick);
    connect(opGuardarIP, &QCheckBox::clicked, this, &TformMenuPrincipal::opGuardarIPClick);
    connect(opGuardarBD, &QCheckBox::clicked, this, &TformMenuPrincipal::opGuardarBDClick);
    connect(opServidorIP, &QCheckBox::clicked, this, &TformMenuPrincipal::opServidorIPClick);
    connect(opServidorBD, &QCheckBox::clicked, this, &TformMenuPrincipal::opServidorBDClick);
    connect(opDNSDinamico, &QCheckBox::clicked, this, &TformMenuPrincipal::opDNSDinamicoClick);

    // Status bar: panel 0 is 300 pixels wide, panel 1 takes the rest.
    be = new QStatusBar(this);
    be->setObjectName(QStringLiteral("be"));
    be->setSizeGripEnabled(false);
    panel0_ = new QLabel(be);
    panel0_->setObjectName(QStringLiteral("panel0"));
    // Panel 0 keeps 300 pixels; panel 1 takes the rest.
    panel0_->setFixedWidth(300);
    panel1_ = new QLabel(be);
    panel1_->setObjectName(QStringLiteral("panel1"));
    be->addWidget(panel0_);
    be->addWidget(panel1_, 1);
    setStatusBar(be);

    // Made hidden; actMinimizarExecute shows it and actMostrarAplicacionExecute hides it again.
    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason motivo) {
                // Only a double click brings the window back; the context menu comes from
                // setContextMenu in crearMenus.
                if (motivo == QSystemTrayIcon::DoubleClick) {
                    actMostrarAplicacionExecute();
                }
            });
}

void TformMenuPrincipal::crearMenus() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // A null entry in the list becomes a separator.
    auto llenar = [](QMenu* menu, std::initializer_list<QAction*> acciones) {
        for (QAction* a : acciones) {
            if (a) {
                menu->addAction(a);
            } else {
                menu->addSeparator();
            }
        }
    };
    QMenu* acciones = MainMenu1->addMenu(QStringLiteral("Acciones"));
    acciones->setObjectName(QStringLiteral("mAcciones"));
    llenar(acciones, {actGuardarConfiguracion, actObtenetIPPublica, actVerLog, nullptr,
                      actEnviarEMail, actEnviarPing, nullptr, actObtenerIPRemoto, actObtenerIPBD,
                      actEjecutarFichero, nullptr, actMinimizar, nullptr, actCerrar});
    QMenu* configuracion = MainMenu1->addMenu(QStringLiteral("Configuración"));
    configuracion->setObjectName(QStringLiteral("mConfiguracion"));
    llenar(configuracion,
           {actConfigurarPing, actConfigurarEMail, actConfigurarDNS, actConfigurarIPPublica,
            nullptr, actConfigurarPCRemoto, actConfigurarServidor, nullptr, actConfigurarServidorBD,
            actConfigurarServidorBDActual});
    QMenu* ayuda = MainMenu1->addMenu(QStringLiteral("Ayuda"));
    ayuda->setObjectName(QStringLiteral("mAyuda"));
    llenar(ayuda, {actAcercaDe});
    setMenuBar(MainMenu1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    llenar(PopupMenu1,
           {actMostrarAplicacion, actMinimizar, nullptr, actConfigurarEMail, actConfigurarPing,
            actConfigurarPCRemoto, actConfigurarServidorBDActual, actGuardarConfiguracion, nullptr,
            actObtenetIPPublica, actObtenerIPRemoto, actObtenerIPBD, nullptr, actVerLog,
            actEnviarEMail, actEnviarPing, nullptr, actCerrar});
    // The default entry is shown bold and matches the double-click action.
    PopupMenu1->setDefaultAction(actMostrarAplicacion);
    TrayIcon1->setContextMenu(PopupMenu1);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TformMenuPrincipal::FormCreate() {
    ConfiguracionGlobal.cerrarTrasEjecutar = false;
    // Always starts in the compact view; "Opciones" switches view.
    ponerVista(false);
    franja->setVisible(true);
    if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
        // Centred on the primary screen's free area. With no screen, the position is left to the
        // system.
        move(pantalla->availableGeometry().center() - rect().center());
    }
    obtenerConfiguracion();
    limpiarTemporalesPrograma(entorno_.rutas, ConfiguracionGlobal);

    // Restore the options panel; an option restored as checked runs its click handler.
    const FicheroIni ini(entorno_.rutas.ini);
    // Only a true value acts: the box is checked and, when given, its handler runs. A false value
    // leaves the box at its constructor state, so opAvisarBandeja and opComprobarAlIniciar, which
    // start checked, are set directly below.
    auto restaurar = [&](QCheckBox* caja, bool valor, void (TformMenuPrincipal::*clic)()) {
        if (!valor) {
            return;
        }
        caja->setChecked(true);
        if (clic) {
            (this->*clic)();
        }
    };
    const QString& cfg = seccion::configuracion;
    restaurar(opLog, ConfiguracionGlobal.guardarLog, nullptr);
    opAvisarBandeja->setChecked(ConfiguracionGlobal.avisarBandeja);
    // True when the key is absent.
    opComprobarAlIniciar->setChecked(ini.leerBooleano(cfg, claveComprobarAlIniciar, true));
    restaurar(opPing, ini.leerBooleano(cfg, QStringLiteral("Ping"), false),
              &TformMenuPrincipal::opPingClick);
    restaurar(opEnviarEMail, ini.leerBooleano(cfg, QStringLiteral("Enviar E-mail"), false),
              &TformMenuPrincipal::opEnviarEMailClick);
    restaurar(opEjecutarMinimizada,
              ini.leerBooleano(cfg, QStringLiteral("Ejecutar minimizada"), false), nullptr);
    restaurar(opEjecutarInicio,
              ini.leerBooleano(cfg, QStringLiteral("Ejecutar al iniciar Windows"), false), nullptr);
    restaurar(opOcultarInicio, ini.leerBooleano(cfg, QStringLiteral("Ocultar al iniciar"), false),
              nullptr);
    restaurar(opGuardarIP, ini.leerBooleano(cfg, QStringLiteral("Guardar IP en PC Remoto"), false),
              &TformMenuPrincipal::opGuardarIPClick);
    restaurar(opServidorIP,
              ini.leerBooleano(seccion::servidorIPs,
                               QStringLiteral("Hacer este PC servidor de IPs"), false),
              &TformMenuPrincipal::opServidorIPClick);
    restaurar(opGuardarBD,
              ini.leerBooleano(cfg, QStringLiteral("Guardar IP en Servidor BD"), false),
              &TformMenuPrincipal::opGuardarBDClick);
    // Only the text is set here. showEvent's txtIntervaloExit later validates it and moves the
    // slider and "Desactivar" to match.
    txtIntervalo->setText(
        textoIntervalo(ini.leerReal(cfg, QStringLiteral("Intervalo de comprobación"), 0)));
    restaurar(opServidorBD,
              ini.leerBooleano(cfg, QStringLiteral("Hacer este PC servidor de BD"), false),
              &TformMenuPrincipal::opServidorBDClick);
    // Read from the DNS settings loaded by obtenerConfiguracion, not from the options section.
    restaurar(opDNSDinamico, ConfiguracionDNS.actualizar, &TformMenuPrincipal::opDNSDinamicoClick);
    // Runs after every option is restored, because it drops what is owed for options that are off.
    leerPendientes(ini);
    if (!ini.errorLectura().isEmpty()) {
        // The defaults apply; say why the file was not used.
        registrarSuceso(QStringLiteral(" Error al leer la configuración: ") + ini.errorLectura());
        mensajes::mostrar(this, mensajes::Icono::Aviso,
                          ini.errorLectura() +
                              QStringLiteral(". Se usa la configuración por defecto."));
    }

    // Earlier lines from the log file are loaded so that a save appends to them.
    if (ConfiguracionGlobal.guardarLog && QFile::exists(entorno_.rutas.log)) {
        mLog->cargarFichero(entorno_.rutas.log);
    }

    // Holding Shift gives a normal start.
    if (entorno_.mayusculasPulsadas && entorno_.mayusculasPulsadas()) {
        opEjecutarMinimizada->setChecked(false);
        opOcultarInicio->setChecked(false);
        // Shift also clears the executor's direct launch and open-at-start settings, for this run
        // only.
        ConfiguracionGlobal.ejEjecutarDirectamente = false;
        ConfiguracionGlobal.ejAbrirAlIniciar = false;
    }

    txtIPPublica->setText(ConfiguracionGlobal.ipActual);
    // Reads the interval text restored above. The start-up check below needs a positive interval:
    // text "0", or text that is not a number (value_or gives 0), means no early check even with
    // the option on.
    armarTemporizador();
    // After a reboot or a power cut the address has often changed: with the automatic check
    // on, the first one comes a few seconds after the start instead of a whole interval later
    // (counted once the system's network information is followed, see seguirRedDelSistema).
    comprobarAlIniciar_ =
        opComprobarAlIniciar->isChecked() && periodoIntervalo(txtIntervalo->text()).value_or(0) > 0;

    mostrarAlIniciar_ = true;
    // "Ocultar al iniciar" wins: with both options on, the window stays hidden and no tray icon is
    // shown. Only "Ejecutar minimizada" alone sends it to the tray.
    if (opEjecutarMinimizada->isChecked() && !opOcultarInicio->isChecked()) {
        actMinimizarExecute();
        mostrarAlIniciar_ = false;
    }
    if (opOcultarInicio->isChecked()) {
        mostrarAlIniciar_ = false;
    }
    if (ConfiguracionGlobal.ejAbrirAlIniciar) {
        // With ejAbrirAlIniciar set, the executor window launches without being shown (see
        // actEjecutarFicheroExecute).
        actEjecutarFicheroExecute();
    }
    lInfoEmail->setText(opEnviarEMail->isChecked() ? ConfiguracionGlobal.emailDestinatario
                                                   : QString());
    txtIPPublica->setFocus();
}

void TformMenuPrincipal::showEvent(QShowEvent* evento) {
    QMainWindow::showEvent(evento);
    // Non-spontaneous shows are the program's own show() and showNormal(); those sync the slider
    // and "Desactivar" with the interval text.
    if (!evento->spontaneous() && !txtIntervalo->text().isEmpty()) {
        txtIntervaloExit();
    }
}

void TformMenuPrincipal::closeEvent(QCloseEvent* evento) {
    // Every close, by button, "Salir" or signal, goes through FormClose and is always accepted.
    FormClose();
    evento->accept();
}

void TformMenuPrincipal::FormClose() {
    // Runs once even if close is asked again, such as by a signal arriving during the save.
    if (cerrado_) {
        return;
    }
    cerrado_ = true;
    // A check waiting for its page or a notifier ends now, without going on: what its notifiers
    // still owe is saved, and the closing save keeps the address it found.
    segundoPlano::cancelarEsperas();
    // The cycle is left, then each notifier gets alCerrar before the save records what it still
    // owes.
    ciclo->abandonar();
    for (Notificador* n : ciclo->notificadores()) {
        n->alCerrar();
    }
    // The address the unfinished check found is the one saved.
    if (!ciclo->ipNueva().isEmpty()) {
        ConfiguracionGlobal.ipActual = ciclo->ipNueva();
    }
    try {
        actGuardarConfiguracionExecute();
        Timer1->ponerActivo(false); // the save re-armed it; no check runs while closing
    } catch (...) {
        // A failed save still stops the timer so that no check starts while closing.
        Timer1->ponerActivo(false);
        // The program ends all the same; say what could not be kept. A box waits for a click,
        // so only a window on screen gets one: hidden in the tray, or at the end of the session,
        // nobody could answer it.
        const QString motivo = AplicacionPellumbra::textoError(std::current_exception());
        registrarSuceso(QStringLiteral(" Error al guardar la configuración al salir: ") + motivo);
        std::fprintf(stderr, "%s: %s\n", qPrintable(tituloAplicacion), qPrintable(motivo));
        std::fflush(stderr);
        if (isVisible() && !isMinimized()) {
            AplicacionPellumbra::mostrarTextoError(motivo, this);
        }
    }
    // Ping stops and the tray icon goes before quit(). The application does not quit on its last
    // window closing, so this call is what ends the loop.
    socPing->desactivar();
    TrayIcon1->hide();
    QCoreApplication::quit();
}

void TformMenuPrincipal::actCerrarExecute() {
    // close() leads to closeEvent and then FormClose.
    close();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TformMenuPrincipal::obtenerConfiguracion() {
    // Reloads the settings into ConfiguracionGlobal and refreshes what the window shows of them.
    // Every configuration dialog is followed by this call, whether it was accepted or cancelled.
    const FicheroIni ini(entorno_.rutas.ini);
    leerConfiguracion(ini, entorno_.rutas, ConfiguracionGlobal);
    // A load that finds the e-mail data complete enables the action again.
    actEnviarEMail->setEnabled(ConfiguracionGlobal.emailCompleto());
    // Run for its label refresh; when the option is off it also drops what the DB notifier owed.
    opGuardarBDClick();
    lInfoUsuario->setText(infoUsuario());
    ConfiguracionDNS = leerDNSDinamico(ini);
    opDNSDinamicoClick();
}

void TformMenuPrincipal::actGuardarConfiguracionExecute() {
    // One rewrite of the file for all the options: a save lands whole or not at all.
    FicheroIni ini(entorno_.rutas.ini);
    // Nothing reaches the file until confirmarLote; an exception before it leaves the file as it
    // was.
    ini.iniciarLote();
    const QString& cfg = seccion::configuracion;
    // The log flag lives in its own section, apart from the other options.
    ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), opLog->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Enviar E-Mail"), opEnviarEMail->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Ping"), opPing->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Ejecutar minimizada"),
                         opEjecutarMinimizada->isChecked());
    ini.escribirTexto(cfg, QStringLiteral("IP Pública"), ConfiguracionGlobal.ipActual);
    // A box that holds no number (the user is still typing) keeps the stored interval.
    double intervalo = 0;
    if (texto::textoAReal(txtIntervalo->text(), &intervalo)) {
        ini.escribirReal(cfg, QStringLiteral("Intervalo de comprobación"), intervalo);
    }
    ini.escribirBooleano(cfg, QStringLiteral("Guardar IP en PC Remoto"), opGuardarIP->isChecked());
    ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                         opServidorIP->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Ocultar al iniciar"), opOcultarInicio->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Ejecutar al iniciar Windows"),
                         opEjecutarInicio->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Guardar IP en Servidor BD"),
                         opGuardarBD->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Hacer este PC servidor de BD"),
                         opServidorBD->isChecked());
    ini.escribirBooleano(seccion::dnsDinamico, claveDNS::actualizar, opDNSDinamico->isChecked());
    ini.escribirBooleano(cfg, QStringLiteral("Avisar en la bandeja"), opAvisarBandeja->isChecked());
    ini.escribirBooleano(cfg, claveComprobarAlIniciar, opComprobarAlIniciar->isChecked());
    // Each notifier writes what it still owes for the current address, so the next start can pick
    // it up in leerPendientes.
    for (const Notificador* n : ciclo->notificadores()) {
        n->escribirPendiente(ini, ConfiguracionGlobal.ipActual);
    }
    reglaDNS.escribir(ini);
    ini.confirmarLote();

    // Every save re-arms the timer from the interval box, which is why FormClose stops it again
    // afterwards.
    armarTemporizador();

    // guardarLog changes only here, so ticking "Guardar Log" takes effect at the next save.
    ConfiguracionGlobal.guardarLog = opLog->isChecked();
    if (ConfiguracionGlobal.guardarLog) {
        mLog->escribirFichero(entorno_.rutas.log);
    }

    if (opEjecutarInicio->isChecked()) {
        // Registers or removes the start with the system on every save.
        ejecucionInicio::ponerEjecucionInicio(entorno_.rutaEjecutable);
    } else {
        ejecucionInicio::quitarEjecucionInicio();
    }
}

void TformMenuPrincipal::armarTemporizador() {
    // An empty optional means the text is not a number; otherwise it holds the period to use.
    const auto periodo = periodoIntervalo(txtIntervalo->text());
    if (!periodo) {
        return; // not a number yet: the timer keeps the period it has
    }
    if (*periodo > 0) {
        Timer1->ponerIntervalo(*periodo);
        Timer1->ponerActivo(true);
    } else {
        // Interval zero as well: the e-mail send switches the timer on again, and a timer
        // the user turned off must not fire then.
        Timer1->ponerIntervalo(0);
        Timer1->ponerActivo(false);
    }
}

// ---------------------------------------------------------------------------------------------
// The check cycle

void TformMenuPrincipal::registrarSuceso(const QString& mensaje) {
    mLog->registrarSuceso(mensaje);
}

void TformMenuPrincipal::Timer1Timer() {
    // A tick is one more way into the same check; it is ignored while one is running.
    actObtenetIPPublicaExecute();
}

void TformMenuPrincipal::redCambiadaComprobar() {
    const QString t = txtIntervalo->text();
    // Empty or "0" means automatic checks are off, so a network change starts nothing.
    if (cerrado_ || t.isEmpty() || t == QLatin1String("0")) {
        return; // without automatic checks, none
    }
    if (comprobando() || pasoEnEspera_) {
        redPendiente_ = true; // one check follows the one under way
        return;
    }
    // Logged only when the change really starts a check.
    registrarSuceso(QStringLiteral(" Conexión de red cambiada: comprobando la IP"));
    actObtenetIPPublicaExecute();
}

bool TformMenuPrincipal::comprobando() const {
    // terminando_ keeps this true during the closing save of a check. The cycle has already ended
    // then, but a save error box can run an event loop in which a tick or network change could
    // otherwise start another check.
    return ciclo->enCurso() || terminando_;
}

void TformMenuPrincipal::conectarCiclo() {
    // Added in the order e-mail, DB, remote PC, DNS. leerPendientes relies on that order. Each
    // predicate is read when a check runs, not when it is added.
    ciclo->agregar(notificadorEMail, [this] { return opEnviarEMail->isChecked(); });
    ciclo->agregar(notificadorBD, [this] { return opGuardarBD->isChecked(); });
    ciclo->agregar(notificadorPCRemoto, [this] { return opGuardarIP->isChecked(); });
    ciclo->agregar(notificadorDNS, [this] { return opDNSDinamico->isChecked(); });
    connect(ciclo, &CicloComprobacion::suceso, this, &TformMenuPrincipal::registrarSuceso);
    connect(ciclo, &CicloComprobacion::estado, this, &TformMenuPrincipal::ponerEstado);
    connect(ciclo, &CicloComprobacion::cambiada, this, [this](const QString& ip) {
        // The tip is always refreshed; the balloon shows only while the tray icon is visible and
        // "Avisar en la bandeja" is on.
        TrayIcon1->setToolTip(pistaBandeja(ip) + lineaDNSDetenido());
        if (TrayIcon1->isVisible() && opAvisarBandeja->isChecked()) {
            TrayIcon1->showMessage(QStringLiteral("La IP pública ha cambiado"), ip,
                                   QSystemTrayIcon::Information);
        }
    });
    connect(ciclo, &CicloComprobacion::asumida, this, [this](const QString& ip) {
        // Taken as current during the check, before it ends.
        ConfiguracionGlobal.ipActual = ip;
        txtIPPublica->setText(ip);
    });
    connect(ciclo, &CicloComprobacion::terminada, this,
            &TformMenuPrincipal::alTerminarComprobacion);
}

void TformMenuPrincipal::actObtenetIPPublicaExecute() {
    if (comprobando() || pasoEnEspera_ || cerrado_) {
        return; // a check or a send is under way
    }
    const DatosConfiguracion& c = ConfiguracionGlobal;
    // Off for the whole check; guardarYRearmar turns it on again.
    Timer1->ponerActivo(false);
    registrarSuceso(QStringLiteral(" Obteniendo IP pública"));
    ponerEstado(0, QStringLiteral("Obteniendo IP Pública..."));
    CicloComprobacion::Inicio inicio;
    inicio.ipConocida = c.ipActual;
    inicio.paginas = c.paginasIP();
    inicio.guardarLog = c.guardarLog;
    inicio.opciones = opcionesDescarga;
    // A relative name is resolved against the program's folder, for example "ca.pem" becomes
    // "<carpeta>/ca.pem"; an absolute path is kept as it is.
    if (!c.obtenerIPCertificadoCA.isEmpty()) {
        inicio.opciones.certificadosCA =
            QDir(entorno_.rutas.carpeta).absoluteFilePath(c.obtenerIPCertificadoCA);
    }
    // The e-mail notifier gets the options in force when this check starts.
    notificadorEMail->opciones = opcionesEMail;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Records that this check pushed a cursor, so alTerminarComprobacion pops exactly that one.
    cursorOcupado_ = true;
    // A fresh FicheroIni is handed over, so the check reads the file as it is now.
    ciclo->iniciar(inicio, FicheroIni(entorno_.rutas.ini), c, entorno_.rutas.carpeta);
}

// The check has ended: the address it found is the current one, whatever a dialog loaded or
// "Limpiar IP" cleared meanwhile; it is saved, the timer armed, and then the boxes its
// notifiers asked for are shown, without holding the timer.
void TformMenuPrincipal::alTerminarComprobacion(const QStringList& avisos) {
    if (cursorOcupado_) {
        cursorOcupado_ = false;
        // The cursor stack is tested first because actLimpiarIPExecute may have emptied it during
        // the check.
        if (QGuiApplication::overrideCursor()) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    if (cerrado_) {
        // After closing, only the cursor is restored; FormClose already saved.
        return;
    }
    if (!ciclo->ipNueva().isEmpty()) {
        ConfiguracionGlobal.ipActual = ciclo->ipNueva();
        txtIPPublica->setText(ciclo->ipNueva());
    }
    mostrarEstadoDNS();
    // Set around the save; see comprobando().
    terminando_ = true;
    guardarYRearmar();
    terminando_ = false;
    // The save's error box runs an event loop in which the window may have closed.
    if (cerrado_) {
        return;
    }
    // A box waits for a click, so only a window on screen gets one.
    for (const QString& aviso : avisos) {
        // Visibility is tested for each box, in case the window has been minimised or hidden
        // between boxes.
        if (isVisible() && !isMinimized()) {
            mensajes::mostrarSinEsperar(this, mensajes::Icono::Error, aviso);
        }
    }
    if (redPendiente_) {
        redPendiente_ = false;
        // Posted, so it runs after this slot returns and redCambiadaComprobar tests its conditions
        // again.
        QTimer::singleShot(0, this, &TformMenuPrincipal::redCambiadaComprobar);
    }
}

// The end of a check: save, then arm the timer for the next one.
void TformMenuPrincipal::guardarYRearmar() {
    // The error is kept and shown after the catch block has finished.
    std::exception_ptr errorGuardado;
    try {
        actGuardarConfiguracionExecute();
    } catch (...) {
        errorGuardado = std::current_exception();
    }
    if (errorGuardado) {
        // The box runs an event loop of its own: with the timer off and this check still under
        // way, no tick starts a check behind it, and no box opens on top of it.
        Timer1->ponerActivo(false);
        AplicacionPellumbra::mostrarError(errorGuardado, this);
        // The window may have closed while the box was open; nothing is re-armed then.
        if (cerrado_) {
            return;
        }
    }
    // The automatic check never stops for good: a failed save re-arms the timer too, once its
    // box has been answered.
    const QString t = txtIntervalo->text();
    // Same test as redCambiadaComprobar: empty or "0" leaves the timer off.
    if (t != QLatin1String("0") && !t.isEmpty()) {
        Timer1->ponerActivo(true);
    }
}

// empezar reports at once only whether data were missing; the server's answer comes later through
// socEnvioRead.
void TformMenuPrincipal::iniciarEnvioPCRemoto() {
    const DatosConfiguracion& c = ConfiguracionGlobal;
    registrarSuceso(NotificadorPCRemoto::lineaInicio());
    ponerEstado(0, NotificadorPCRemoto::estadoInicio());
    const ResultadoAviso a = NotificadorPCRemoto::empezar(*socEnvio, c, c.ipActual);
    if (a.reintentar) {
        ponerEstado(0, QStringLiteral("Faltan datos para guardar la IP en PC remoto"));
    } else {
        // Marked in flight only when the push has really started.
        notificadorPCRemoto->marcarEnVuelo(c.ipActual);
    }
    aplicarAviso(notificadorPCRemoto, a, c.ipActual);
}

// Returns a token that clears pasoEnEspera_ when its last copy goes. The shared_ptr holds null,
// but its deleter still runs, on any way out of the caller's scope, exceptions included.
std::shared_ptr<void> TformMenuPrincipal::enEspera() {
    pasoEnEspera_ = true;
    return std::shared_ptr<void>(nullptr, [this](void*) { pasoEnEspera_ = false; });
}

// A notifier's outcome: its flag and what it owes, the status panel, the log.
void TformMenuPrincipal::aplicarAviso(Notificador* notificador, const ResultadoAviso& aviso,
                                      const QString& ip) {
    notificador->anotar(aviso, ip);
    // An empty state leaves panel 1 as it was.
    if (!aviso.estado.isEmpty()) {
        ponerEstado(1, aviso.estado);
    }
    for (const QString& linea : aviso.lineas) {
        registrarSuceso(linea);
    }
}

// What the notifiers owed when the program last ended; nothing for one whose option is off.
void TformMenuPrincipal::leerPendientes(const FicheroIni& ini) {
    // Must follow conectarCiclo's order (e-mail, DB, remote PC, DNS) and gain an entry for any
    // notifier added there.
    const bool activos[] = {opEnviarEMail->isChecked(), opGuardarBD->isChecked(),
                            opGuardarIP->isChecked(), opDNSDinamico->isChecked()};
    int i = 0;
    for (Notificador* n : ciclo->notificadores()) {
        n->leerPendiente(ini);
        if (!activos[i++]) {
            n->olvidar();
        }
    }
    // The DNS rule is read with the pending data, and mostrarEstadoDNS then shows whether updates
    // are stopped.
    reglaDNS.leer(ini);
    mostrarEstadoDNS();
}

void TformMenuPrincipal::actEnviarEMailExecute() {
    if (pasoEnEspera_ || cerrado_ || comprobando()) {
        return; // a step is waiting: its wait runs the event loop, which brought us here
    }
    const DatosConfiguracion& c = ConfiguracionGlobal;
    // Panel 1 shows the recipient before the send starts.
    ponerEstado(1, textoEnviandoEMail(c.emailDestinatario));
    // No check may start in the middle of a send.
    if (!c.emailServidor.isEmpty()) {
        // The timer is stopped only when a server is set.
        Timer1->ponerActivo(false);
    }
    std::optional<ResultadoEnvioEMail> r;
    {
        // The cursor and the wait token go when this block ends, before the result is used.
        CursorOcupado cursor;
        const auto espera = enEspera();
        r = enviarEMailEnSegundoPlano(c, entorno_.rutas.carpeta, opcionesEMail, this);
    }
    // An empty result means the wait was cancelled.
    if (!r || cerrado_) {
        return; // the program is closing: the send's outcome is thrown away
    }
    aplicarAviso(notificadorEMail, NotificadorEMail::aviso(*r), c.ipActual);
    // On every path, whether or not it was running before.
    Timer1->ponerActivo(true);
}

void TformMenuPrincipal::guardarIPBD(const QString& ip) {
    const DatosConfiguracion& c = ConfiguracionGlobal;
    ponerEstado(1, QStringLiteral("Guardando nueva IP en Base de Datos"));
    // The data are read from the file now, at the moment of the store.
    const DatosGuardadoBD datos = NotificadorBD::datosGuardado(FicheroIni(entorno_.rutas.ini), c);
    // On a worker with a connection of its own; the window, the timers and the servers go on.
    std::optional<ResultadoGuardadoBD> hecho;
    try {
        CursorOcupado cursor;
        const auto espera = enEspera();
        // The lambda takes datos and ip by value, so it owns everything it needs wherever it runs.
        hecho = esperaBD::ejecutar(
            [datos, ip](ConexionBD& bd, ConsultaBD& consulta) {
                return guardarIPEnBD(bd, consulta, datos, ip);
            },
            this);
    } catch (const ErrorPellumbra& e) {
        // An ErrorPellumbra from the wait becomes an error result with its class and message, and
        // is logged like any other outcome.
        hecho = ResultadoGuardadoBD{ResultadoGuardadoBD::Tipo::Error, e.clase(), e.mensaje()};
    }
    // An empty result means the wait was cancelled.
    if (!hecho || cerrado_) {
        return; // the program is closing: nothing of the store is kept
    }
    aplicarAviso(notificadorBD, NotificadorBD::aviso(*hecho, c.bdUsuarioIP, ip, c.guardarLog), ip);
}

void TformMenuPrincipal::actualizarDNS(const QString& ip) {
    // A copy, so a dialog that changes ConfiguracionDNS during the wait neither alters the update
    // nor the fingerprint recorded for it.
    const DatosDNSDinamico d = ConfiguracionDNS;
    ponerEstado(1, textoActualizandoDNS(d.servidor));
    std::optional<ResultadoActualizacionDNS> r;
    {
        CursorOcupado cursor;
        const auto espera = enEspera();
        r = actualizarDNSDinamico(d, ip, entorno_.rutas.carpeta, ConfiguracionGlobal.guardarLog,
                                  opcionesDescarga);
    }
    if (!r || cerrado_) {
        return; // the window closed meanwhile
    }
    // Recorded against the fingerprint of the settings actually sent.
    const ResultadoAviso a = notificadorDNS->anotarResultado(*r, d.huella());
    aplicarAviso(notificadorDNS, a, ip);
    // A refusal is told once; a box waits for a click, so only a window on screen gets one.
    if (!a.aviso.isEmpty() && isVisible() && !isMinimized()) {
        mensajes::mostrarSinEsperar(this, mensajes::Icono::Error, a.aviso);
    }
}

Tmd& TformMenuPrincipal::moduloDatos() {
    // The shared module when set; otherwise a Tmd made on first use and kept as long as the
    // window.
    if (md) {
        return *md;
    }
    if (!mdPropio_) {
        mdPropio_ = std::make_unique<Tmd>();
    }
    return *mdPropio_;
}

void TformMenuPrincipal::actLimpiarIPExecute() {
    // Pops every override cursor; alTerminarComprobacion checks before popping its own.
    while (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
    ConfiguracionGlobal.ipActual.clear();
    txtIPPublica->clear();
}

bool TformMenuPrincipal::esAtajoDeAccion(const QKeyEvent* tecla) const {
    // The combination includes the modifiers: Ctrl+E matches "Enviar email" only while that action
    // is enabled.
    const QKeySequence pulsada(tecla->keyCombination());
    for (const QAction* a : actions()) {
        if (a->isEnabled() && a->shortcuts().contains(pulsada)) {
            return true;
        }
    }
    return false;
}

bool TformMenuPrincipal::eventFilter(QObject* objeto, QEvent* evento) {
    // ShortcutOverride lets a focused widget claim a key before shortcuts see it; only the two
    // line edits have this filter.
    if (evento->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(objeto) &&
        esAtajoDeAccion(static_cast<QKeyEvent*>(evento))) {
        // Left unaccepted and kept from the box: the key goes to the action's shortcut.
        evento->ignore();
        return true;
    }
    if (objeto == txtIntervalo && evento->type() == QEvent::FocusOut) {
        // Leaving the box for another control checks it; the window losing the focus (another
        // window, a menu, the tray) does not.
        const Qt::FocusReason motivo = static_cast<QFocusEvent*>(evento)->reason();
        // Leaving for another control validates; switching windows or opening a menu or the tray
        // does not.
        if (motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason) {
            txtIntervaloExit();
        }
    } else if (objeto == img && evento->type() == QEvent::MouseButtonRelease) {
        // The banner has no click signal, so a release on it opens the page.
        imgClick();
    }
    // The base result is returned, so every event still reaches its object.
    return QMainWindow::eventFilter(objeto, evento);
}

void TformMenuPrincipal::txtIntervaloExit() {
    if (validandoIntervalo_) {
        return; // the range message itself takes the focus away
    }
    // An empty result means the text is rejected; the message gives the range.
    const auto n = validarIntervalo(txtIntervalo->text());
    if (!n) {
        validandoIntervalo_ = true;
        mensajes::mostrar(this, mensajes::Icono::Error,
                          QStringLiteral("Debe introducir un número entre 10 y 35000."));
        validandoIntervalo_ = false;
        // The focus returns to the box so the user can correct it.
        txtIntervalo->setFocus();
        return;
    }
    opDesactivarComprobacion->setChecked(*n == 0);
    // Moving the slider runs tkIntervaloChange, which writes the number back into the box.
    tkIntervalo->setValue(*n);
}

void TformMenuPrincipal::tkIntervaloChange() {
    const int posicion = tkIntervalo->value();
    // The text follows the slider: a slider at 600 gives "600", and "Desactivar" is unticked.
    txtIntervalo->setText(QString::number(posicion));
    // Changing the box runs opDesactivarComprobacionClick; with a non-zero position it changes
    // nothing, so the two handlers do not loop.
    opDesactivarComprobacion->setChecked(posicion == 0);
    lInfoIntervalo->setText(etiquetaIntervalo(posicion));
}

void TformMenuPrincipal::opDesactivarComprobacionClick() {
    if (opDesactivarComprobacion->isChecked()) {
        tkIntervalo->setValue(0);
    } else if (txtIntervalo->text() == QLatin1String("0") || txtIntervalo->text().isEmpty()) {
        // Unticking with an empty or "0" interval gives 100, so the check is not left off with the
        // box unticked.
        tkIntervalo->setValue(100);
    }
}

// ---------------------------------------------------------------------------------------------
// Status bar and tray

void TformMenuPrincipal::ponerEstado(int panel, const QString& texto) {
    QLabel* l = panel == 0 ? panel0_ : panel1_;
    l->setText(texto);
    // Repainted at once, so the text shows even when the caller goes on working before the event
    // loop runs.
    be->repaint();
}

QString TformMenuPrincipal::estado(int panel) const {
    return (panel == 0 ? panel0_ : panel1_)->text();
}

QString TformMenuPrincipal::pistaBandeja(const QString& ip) {
    // The tray tip's first two lines; lineaDNSDetenido may add a third.
    return QStringLiteral("Pellumbra\nIP actual: ") + ip;
}

void TformMenuPrincipal::ponerVista(bool ampliada) {
    sb->setVisible(ampliada);
    be->setVisible(ampliada);
    MainMenu1->setVisible(ampliada);
    bOpciones->accion()->setText(ampliada ? QStringLiteral("Opciones <<")
                                          : QStringLiteral("Opciones >>"));
    // Both sizes are fixed, so the user cannot resize the window.
    setFixedSize(ampliada ? tamanoAmpliado : tamanoCompacto);
    if (ampliada && isVisible()) {
        // Grown downwards from where the compact view stood: kept inside the screen's free
        // area, so the status bar is not left below its bottom edge.
        if (const QScreen* pantalla = screen()) {
            const QRect marco = frameGeometry();
            // The window-frame border is added to the expanded client size, so the whole frame is
            // measured against the screen.
            const QSize bordes = marco.size() - geometry().size();
            move(dentroDe(QRect(marco.topLeft(), tamanoAmpliado + bordes),
                          pantalla->availableGeometry()));
        }
    }
}

void TformMenuPrincipal::actOpcionesExecute() {
    // The status bar's visibility tells the view, whether the window is on screen or not.
    ponerVista(!be->isVisibleTo(this));
}

void TformMenuPrincipal::mouseDoubleClickEvent(QMouseEvent* evento) {
    QMainWindow::mouseDoubleClickEvent(evento);
    // A double click that no child control took toggles the view.
    actOpcionesExecute();
}

void TformMenuPrincipal::actMinimizarExecute() {
    // The tip is refreshed each time, with the current address and the DNS state.
    TrayIcon1->setToolTip(pistaBandeja(ConfiguracionGlobal.ipActual) + lineaDNSDetenido());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // With no tray to bring it back from, a hidden window would be lost: minimize it to
        // the task bar instead.
        if (!avisoSinBandeja_) {
            // Logged once per run.
            avisoSinBandeja_ = true;
            registrarSuceso(QStringLiteral(" No hay bandeja del sistema: la aplicación se "
                                           "minimiza en la barra de tareas"));
        }
        showMinimized();
        return;
    }
    // Hidden into the tray; the tray icon and "Mostrar aplicación" become the way back.
    hide();
    TrayIcon1->show();
    actMostrarAplicacion->setVisible(true);
}

void TformMenuPrincipal::actMostrarAplicacionExecute() {
    // showNormal also undoes showMinimized, used when there is no tray.
    showNormal();
    raise();
    activateWindow();
    actMinimizar->setVisible(true);
    actMostrarAplicacion->setVisible(false);
    TrayIcon1->hide();
}

void TformMenuPrincipal::actAcercaDeExecute() {
    // The settings file's path appears in the box.
    TformAcercaDe acerca(entorno_.rutas.ini, this);
    acerca.exec();
}

void TformMenuPrincipal::imgClick() {
    QDesktopServices::openUrl(QUrl(webFabricante));
}

void TformMenuPrincipal::actVerLogExecute() {
    verLog(this, *mLog, ConfiguracionGlobal.guardarLog, entorno_.rutas.log);
}

void TformMenuPrincipal::actConfigurarIPPublicaExecute() {
    {
        // Each dialog is destroyed at the end of its block, before the settings are reloaded.
        TformObtenerIP dialogo(entorno_.rutas.ini, this);
        dialogo.exec();
    }
    obtenerConfiguracion();
}

// ---------------------------------------------------------------------------------------------
// Option handlers

void TformMenuPrincipal::opPingClick() {
    // The configure button is visible only while the option is on.
    bConfigurarPing->setVisible(opPing->isChecked());
    reiniciarPing();
}

// Stops the ping responder and starts it again on the stored port when the option is on. A
// port that cannot be opened is reported; the option stays checked and nothing listens.
void TformMenuPrincipal::reiniciarPing() {
    // Always stopped first, so a new port or text takes effect.
    socPing->desactivar();
    socPing->ponerPuerto(ConfiguracionGlobal.pingPuerto);
    socPing->ponerTexto(ConfiguracionGlobal.pingTexto);
    if (opPing->isChecked()) {
        try {
            socPing->activar();
        } catch (const ErrorPellumbra& e) {
            mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
        }
    }
}

void TformMenuPrincipal::actConfigurarPingExecute() {
    {
        TformRecepcionPing dialogo(entorno_.rutas.ini, this);
        dialogo.exec();
    }
    obtenerConfiguracion();
    reiniciarPing(); // "&Cancelar" too: the stored port and text apply
}

void TformMenuPrincipal::actEnviarPingExecute() {
    // Not modal and owned by the application: it lives on until the user closes it.
    auto* ventana = new TformEnvioPing(entorno_.rutas.ini);
    // Each call opens another window.
    ventana->show();
}

void TformMenuPrincipal::opServidorIPClick() {
    const bool marcado = opServidorIP->isChecked();
    bConfigurarServidor->setVisible(marcado);
    // Stopped before reloading, so a changed port or store file takes effect.
    socServidorIP->desactivar();
    obtenerConfiguracion();
    if (!marcado) {
        return;
    }
    const DatosConfiguracion& c = ConfiguracionGlobal;
    try {
        // Ports 0 or 70000, for example, go the same way as an error from activar.
        if (c.servidorIPsPuerto < 1 || c.servidorIPsPuerto > 65535) {
            throw ErrorPellumbra(QStringLiteral("ESocketError"),
                                 QStringLiteral("El puerto %1 del servidor de IPs no es válido")
                                     .arg(c.servidorIPsPuerto));
        }
        socServidorIP->activar(static_cast<quint16>(c.servidorIPsPuerto), c.servidorIPsFichero,
                               semillaConfiguracion(FicheroIni(entorno_.rutas.ini)));
    } catch (const ErrorPellumbra& e) {
        // The option stays checked; nothing listens.
        mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
    }
}

void TformMenuPrincipal::actConfigurarServidorExecute() {
    {
        // The store file passed is IPs.ini in the program's folder.
        TformConfigurarServidorGuardarIP dialogo(
            entorno_.rutas.ini, entorno_.rutas.carpeta + QStringLiteral("/IPs.ini"), this);
        dialogo.exec();
    }
    obtenerConfiguracion();
    // Restarts the server with what the dialog saved.
    opServidorIPClick();
}

void TformMenuPrincipal::actConfigurarPCRemotoExecute() {
    {
        TformConfiguracionServidorIPs dialogo(entorno_.rutas.ini, ConfiguracionGlobal.ipActual,
                                              this);
        // The same dialog serves saving and fetching; the tag selects saving.
        dialogo.ponerTag(TformConfiguracionServidorIPs::tagGuardar);
        dialogo.setWindowTitle(QStringLiteral("Configurar conexión a PC Remoto..."));
        dialogo.exec();
    }
    obtenerConfiguracion();
}

void TformMenuPrincipal::actObtenerIPRemotoExecute() {
    TformConfiguracionServidorIPs dialogo(entorno_.rutas.ini, ConfiguracionGlobal.ipActual, this);
    // The tag selects fetching; nothing is reloaded afterwards.
    dialogo.ponerTag(TformConfiguracionServidorIPs::tagObtener);
    dialogo.setWindowTitle(QStringLiteral("Obtener IP de usuario..."));
    dialogo.exec();
}

// ---------------------------------------------------------------------------------------------
// The push to the remote PC

void TformMenuPrincipal::socEnvioConnecting() {
    ponerEstado(0, QStringLiteral("Intentando conectar a ") + ConfiguracionGlobal.servidorIPsIP +
                       QStringLiteral(" : ") +
                       QString::number(ConfiguracionGlobal.servidorIPsPuerto));
}

void TformMenuPrincipal::socEnvioConnect() {
    ponerEstado(0, QStringLiteral("Conectado a ") + ConfiguracionGlobal.servidorIPsIP);
}

void TformMenuPrincipal::socEnvioWrite() {
    ponerEstado(0, QStringLiteral("Enviando datos a ") + ConfiguracionGlobal.servidorIPsIP +
                       QStringLiteral(" : ") +
                       QString::number(ConfiguracionGlobal.servidorIPsPuerto));
}

void TformMenuPrincipal::socEnvioRead(const QByteArray& texto) {
    const DatosConfiguracion& c = ConfiguracionGlobal;
    // FinalServidor clears the retry flag. A wrong password sets it. An unknown user closes the
    // connection and leaves the flag as it was. IP and Otra answers are ignored.
    switch (protocolo::reconocer(texto)) {
    case protocolo::Respuesta::FinalServidor:
        reintentarPCRemoto = false;
        if (c.guardarLog) {
            registrarSuceso(QStringLiteral(" IP enviada correctamente al servidor remoto"));
        }
        socEnvio->cerrar();
        ponerEstado(0, QStringLiteral("Datos enviados correctamente."));
        break;
    case protocolo::Respuesta::ContrasenaNoValida:
        socEnvio->cerrar();
        ponerEstado(0, QStringLiteral("Error en la contraseña."));
        if (c.guardarLog) {
            registrarSuceso(QStringLiteral(" Error en la conexión con ") + c.servidorIPsIP +
                            QStringLiteral(", la contraseña para el usuario ") +
                            c.servidorIPsUsuario + QStringLiteral(" no es correcta"));
        }
        reintentarPCRemoto = true;
        break;
    case protocolo::Respuesta::UsuarioNoExiste:
        socEnvio->cerrar();
        ponerEstado(0, QStringLiteral("El usuario no existe en el servidor especificado."));
        if (c.guardarLog) {
            registrarSuceso(QStringLiteral(" Error en la conexión con ") + c.servidorIPsIP +
                            QStringLiteral(", el usuario ") + c.servidorIPsUsuario +
                            QStringLiteral(" no existe"));
        }
        break;
    case protocolo::Respuesta::IP:
    case protocolo::Respuesta::Otra:
        break;
    }
}

void TformMenuPrincipal::socEnvioDisconnect() {
    ponerEstado(0, QStringLiteral("Fin de la conexión a ") + ConfiguracionGlobal.servidorIPsIP);
}

void TformMenuPrincipal::socEnvioError() {
    // A failed connection is tried again later.
    reintentarPCRemoto = true;
    ponerEstado(0, QStringLiteral("Error en la conexión a ") + ConfiguracionGlobal.servidorIPsIP);
}

// ---------------------------------------------------------------------------------------------
// The IP server

void TformMenuPrincipal::conectarServidorIPs() {
    connect(socEnvio, &ClienteIPs::conectando, this, &TformMenuPrincipal::socEnvioConnecting);
    connect(socEnvio, &ClienteIPs::conectadoA, this, &TformMenuPrincipal::socEnvioConnect);
    connect(socEnvio, &ClienteIPs::listoParaEscribir, this, &TformMenuPrincipal::socEnvioWrite);
    connect(socEnvio, &ClienteIPs::leido, this, &TformMenuPrincipal::socEnvioRead);
    connect(socEnvio, &ClienteIPs::desconectado, this, &TformMenuPrincipal::socEnvioDisconnect);
    connect(socEnvio, &ClienteIPs::error, this, &TformMenuPrincipal::socEnvioError);

    connect(socServidorIP, &ServidorIPs::clienteConectado, this,
            &TformMenuPrincipal::socServidorIPClientConnect);
    connect(socServidorIP, &ServidorIPs::clienteDesconectado, this,
            &TformMenuPrincipal::socServidorIPClientDisconnect);
    connect(socServidorIP, &ServidorIPs::datosRecibidos, this,
            &TformMenuPrincipal::socServidorIPClientRead);
    connect(socServidorIP, &ServidorIPs::mensajeAtendido, this,
            [this](const QString& direccion, const QByteArray& mensaje) {
                // The budget decides by the peer's address whether this line is logged.
                if (socServidorIP->admitirSuceso(direccion)) {
                    registrarSuceso(ServidorIPs::lineaMensaje(direccion, mensaje));
                    guardarLogServidor();
                }
            });
    connect(socServidorIP, &ServidorIPs::errorCliente, this,
            &TformMenuPrincipal::socServidorIPClientError);
    connect(socServidorIP, &ServidorIPs::errorFichero, this, [this](const QString& mensaje) {
        // Already within the peers' budget: the server counts them under the store's path.
        ponerEstado(0, mensaje);
        registrarSuceso(QStringLiteral(" ") + mensaje);
        guardarLogServidor();
    });
    connect(socServidorIP, &ServidorIPs::avisoAlmacen, this, [this](const QString& mensaje) {
        registrarSuceso(QStringLiteral(" ") + mensaje);
        guardarLogServidor();
    });

    // The server's log saves are gathered: at most one a second, the last one always made.
    guardadoLogServidor_ = new QTimer(this);
    // One shot: the slot runs once per scheduled save.
    guardadoLogServidor_->setSingleShot(true);
    connect(guardadoLogServidor_, &QTimer::timeout, this, [this] {
        // Stamped even when logging is off, so the one-second spacing still holds.
        ultimoGuardadoLogServidor_ = QDateTime::currentMSecsSinceEpoch();
        if (!ConfiguracionGlobal.guardarLog) {
            return;
        }
        try {
            mLog->escribirFichero(entorno_.rutas.log);
        } catch (const ErrorPellumbra& e) {
            ponerEstado(0, e.mensaje());
        }
    });
}

void TformMenuPrincipal::guardarLogServidor() {
    // A pending save will already include the new line.
    if (!ConfiguracionGlobal.guardarLog || guardadoLogServidor_->isActive()) {
        return;
    }
    const qint64 desde = QDateTime::currentMSecsSinceEpoch() - ultimoGuardadoLogServidor_;
    // Worked example: last save 300 ms ago gives start(700); more than a second ago gives 0, so
    // the save runs at the next turn of the loop.
    guardadoLogServidor_->start(int(std::clamp<qint64>(1000 - desde, 0, 1000)));
}

void TformMenuPrincipal::socServidorIPClientConnect(const QString& direccion) {
    ponerEstado(0, QStringLiteral("Cliente conectado para guardar IP: ") + direccion);
    // The status panel always shows the connection; the log line depends on the budget.
    if (socServidorIP->admitirSuceso(direccion)) {
        registrarSuceso(QStringLiteral(" Conexión establecida para almacenar IP externa, desde ") +
                        direccion);
        guardarLogServidor();
    }
}

void TformMenuPrincipal::socServidorIPClientDisconnect(const QString& direccion) {
    ponerEstado(0, QStringLiteral("Conexión finalizada para IP externa"));
    if (socServidorIP->admitirSuceso(direccion)) {
        registrarSuceso(QStringLiteral(" Conexión finalizada para IP externa"));
        guardarLogServidor();
    }
}

void TformMenuPrincipal::socServidorIPClientRead(const QString& direccion) {
    ponerEstado(0, QStringLiteral("Recibiendo datos desde ") + direccion);
}

void TformMenuPrincipal::socServidorIPClientError() {
    ponerEstado(0, QStringLiteral("Error en la conexión con cliente para Guardar IP"));
}

// An option switched off owes nothing: its retry would leave every later check in the
// notifying branch with nothing to run.
void TformMenuPrincipal::olvidarSiApagada(Notificador* notificador, const QCheckBox* opcion) {
    // Only an option that is off drops what its notifier owes.
    if (!opcion->isChecked()) {
        notificador->olvidar();
    }
}

void TformMenuPrincipal::opEnviarEMailClick() {
    olvidarSiApagada(notificadorEMail, opEnviarEMail);
    bConfigurarEMail->setVisible(opEnviarEMail->isChecked());
    // The label shows the recipient only while the option is on.
    lInfoEmail->setText(opEnviarEMail->isChecked() ? ConfiguracionGlobal.emailDestinatario
                                                   : QString());
}

// The remote PC's user and address, as the options panel shows them.
QString TformMenuPrincipal::infoUsuario() {
    return ConfiguracionGlobal.servidorIPsUsuario + QStringLiteral(" : ") +
           ConfiguracionGlobal.servidorIPsIP;
}

void TformMenuPrincipal::opGuardarIPClick() {
    const bool marcado = opGuardarIP->isChecked();
    olvidarSiApagada(notificadorPCRemoto, opGuardarIP);
    bConfigurarServidorIPs->setVisible(marcado);
    lInfoUsuario->setVisible(marcado);
    // Refreshed even when hidden, so it is current the moment the option is checked.
    lInfoUsuario->setText(infoUsuario());
}

void TformMenuPrincipal::opGuardarBDClick() {
    const bool marcado = opGuardarBD->isChecked();
    olvidarSiApagada(notificadorBD, opGuardarBD);
    bConfigurarServidorBD->setVisible(marcado);
    lInfoServidorBD->setVisible(marcado);
    // Shows the user and the DB server, in the same style as infoUsuario.
    lInfoServidorBD->setText(ConfiguracionGlobal.bdUsuarioIP + QStringLiteral(" : ") +
                             ConfiguracionGlobal.bdServidor);
}

void TformMenuPrincipal::opServidorBDClick() {
    bServidorBD->setVisible(opServidorBD->isChecked());
    // A reload only; this option starts nothing here.
    obtenerConfiguracion();
}

void TformMenuPrincipal::actConfigurarServidorBDExecute() {
    {
        // The data module is shared with the dialog for its connection.
        TformConfiguracionClienteBD dialogo(entorno_.rutas.ini, moduloDatos(), this);
        dialogo.exec();
    }
    obtenerConfiguracion();
}

void TformMenuPrincipal::actConfigurarServidorBDActualExecute() {
    {
        TformConfigurarServidorBDActual dialogo(entorno_.rutas.ini, moduloDatos(), this);
        dialogo.exec();
    }
    obtenerConfiguracion();
}

void TformMenuPrincipal::actObtenerIPBDExecute() {
    TformObtenerIPBD dialogo(entorno_.rutas.ini, moduloDatos(), this);
    dialogo.exec();
}

void TformMenuPrincipal::actConfigurarEMailExecute() {
    {
        TformConfiguracionEMail dialogo(entorno_.rutas.ini, entorno_.rutas.carpeta, this);
        dialogo.exec();
    }
    obtenerConfiguracion();
    // The option's label follows the recipient just saved.
    lInfoEmail->setText(opEnviarEMail->isChecked() ? ConfiguracionGlobal.emailDestinatario
                                                   : QString());
}

void TformMenuPrincipal::opDNSDinamicoClick() {
    olvidarSiApagada(notificadorDNS, opDNSDinamico);
    bConfigurarDNS->setVisible(opDNSDinamico->isChecked());
    mostrarEstadoDNS();
}

// Whether the provider refused the update with the settings in force: nothing goes to it until
// they change.
bool TformMenuPrincipal::dnsDetenido() const {
    // Stopped only while the option is on and the rule still blocks the fingerprint of the current
    // settings; changing them gives a new fingerprint.
    return opDNSDinamico->isChecked() && reglaDNS.bloqueado(ConfiguracionDNS.huella());
}

QString TformMenuPrincipal::lineaDNSDetenido() const {
    return dnsDetenido() ? QStringLiteral("\nDNS dinámico detenido: revise su configuración")
                         : QString();
}

// The option's label and the tray tip say that the update is stopped, for as long as it is.
void TformMenuPrincipal::mostrarEstadoDNS() {
    // The DNS names, joined with ", ", are shown only while the option is on.
    QString info = opDNSDinamico->isChecked()
                       ? ConfiguracionDNS.listaNombres().join(QStringLiteral(", "))
                       : QString();
    if (dnsDetenido()) {
        info += QStringLiteral(" (detenido: revise su configuración)");
    }
    lInfoDNS->setText(info);
    const QString pista = TrayIcon1->toolTip();
    const QString linea = lineaDNSDetenido();
    const bool conLinea = pista.contains(QStringLiteral("\nDNS dinámico detenido"));
    // The tip is rewritten only when the DNS line must be added or removed; otherwise the tip set
    // on a change of address is left as it was.
    if (conLinea != !linea.isEmpty()) {
        TrayIcon1->setToolTip(pistaBandeja(ConfiguracionGlobal.ipActual) + linea);
    }
}

void TformMenuPrincipal::actConfigurarDNSExecute() {
    {
        TformConfiguracionDNS dialogo(entorno_.rutas.ini, entorno_.rutas.carpeta,
                                      ConfiguracionGlobal.ipActual, opcionesDescarga, this);
        dialogo.exec();
    }
    // Reloading also runs opDNSDinamicoClick, so the stopped state is shown again for the new
    // settings.
    obtenerConfiguracion();
}

void TformMenuPrincipal::actEjecutarFicheroExecute() {
    {
        // Creating it may launch at once; with "Abrir al iniciar" it is never shown.
        TformEjecutarFichero ventana(
            entorno_.rutas.ini, moduloDatos(),
            [this](const QString& texto) { ponerEstado(0, texto); }, this);
        // At start-up with "Abrir al iniciar", building the window alone is enough; it is never
        // run as a dialog.
        if (!ConfiguracionGlobal.ejAbrirAlIniciar) {
            ventana.exec();
        }
    }
    // Reloaded after the window is gone, as after every configuration dialog.
    obtenerConfiguracion();
}
