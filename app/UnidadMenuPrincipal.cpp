#include "UnidadMenuPrincipal.h"

#include "BotonAccion.h"
#include "Constantes.h"
#include "EjecucionInicio.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "GuardarIPBD.h"
#include "Mensajes.h"
#include "ObtenerIPPublica.h"
#include "RegistroSucesos.h"
#include "Temporizador.h"
#include "Texto.h"
#include "UnidadAcercaDe.h"
#include "UnidadConfiguracionClienteBD.h"
#include "UnidadConfigurarServidorBDActual.h"
#include "UnidadLog.h"
#include "UnidadModuloDatos.h"
#include "UnidadObtenerIP.h"
#include "UnidadObtenerIPBD.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Restores the normal pointer when a busy stretch ends, however it ends.
struct CursorOcupado {
    CursorOcupado() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorOcupado() { QGuiApplication::restoreOverrideCursor(); }
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
};

QPixmap pintarSvg(const QString& recurso, const QSize& tamano) {
    QSvgRenderer svg(recurso);
    QPixmap p(tamano);
    p.fill(Qt::transparent);
    QPainter pintor(&p);
    svg.render(&pintor);
    return p;
}

QLabel* etiquetaInfo(QWidget* padre, const char* nombre) {
    auto* l = new QLabel(padre);
    l->setObjectName(QString::fromLatin1(nombre));
    l->setStyleSheet(QStringLiteral("color: #8b0000;"));
    return l;
}

} // namespace

TformMenuPrincipal::Entorno TformMenuPrincipal::Entorno::delPrograma() {
    Entorno e;
    e.rutas = RutasPrograma::delEjecutable();
    e.rutaEjecutable = QCoreApplication::applicationFilePath();
    e.mayusculasPulsadas = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    };
    return e;
}

TformMenuPrincipal::TformMenuPrincipal(Entorno entorno, QWidget* padre)
    : QMainWindow(padre), entorno_(std::move(entorno)) {
    setObjectName(QStringLiteral("formMenuPrincipal"));
    setWindowTitle(tituloAplicacion);
    setWindowIcon(QIcon(QStringLiteral(":/recursos/icono.svg")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    mLog = new RegistroSucesos(this);
    Timer1 = new Temporizador(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &Temporizador::disparo, this, &TformMenuPrincipal::Timer1Timer);
    socEnvio = new QTcpSocket(this);
    socEnvio->setObjectName(QStringLiteral("socEnvio"));

    crearAcciones();
    crearControles();
    crearMenus();
    FormCreate();
}

TformMenuPrincipal::~TformMenuPrincipal() = default;

// ---------------------------------------------------------------------------------------------
// Construction of the window

void TformMenuPrincipal::crearAcciones() {
    struct Definicion {
        QAction** accion;
        const char* nombre;
        const char* titulo;
        const char* pista;
        QKeySequence atajo;
        void (TformMenuPrincipal::*manejador)();
    };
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
         QKeySequence(Qt::CTRL | Qt::Key_P), nullptr},
        {&actCerrar, "actCerrar", "Salir", "Cierra esta aplicación",
         QKeySequence(Qt::CTRL | Qt::Key_S), &TformMenuPrincipal::actCerrarExecute},
        {&actConfigurarEMail, "actConfigurarEMail", "Email",
         "Configura los valores para el envío del email cuando cambie la IP",
         QKeySequence(Qt::Key_F7), nullptr},
        {&actConfigurarPing, "actConfigurarPing", "Ping",
         "Configurar los valores para la respuesta a un ping externo", QKeySequence(Qt::Key_F8),
         nullptr},
        {&actConfigurarPCRemoto, "actConfigurarPCRemoto", "PC Remoto",
         "Configura los valores para guardar la IP en un PC remoto", QKeySequence(Qt::Key_F9),
         nullptr},
        {&actAcercaDe, "actAcercaDe", "Acerca de...", "Información de la aplicación",
         QKeySequence(), &TformMenuPrincipal::actAcercaDeExecute},
        {&actMinimizar, "actMinimizar", "Minimizar",
         "Minimiza la aplicación en la barra de notificación", QKeySequence(Qt::CTRL | Qt::Key_M),
         &TformMenuPrincipal::actMinimizarExecute},
        {&actMostrarAplicacion, "actMostrarAplicacion", "Mostrar aplicación",
         "Muestra la aplicación", QKeySequence(), &TformMenuPrincipal::actMostrarAplicacionExecute},
        {&actConfigurarServidor, "actConfigurarServidor", "Servidor IPs",
         "Configurar los valores para hacer que este PC sea servidor para guardado de IPs",
         QKeySequence(Qt::Key_F10), nullptr},
        {&actObtenerIPRemoto, "actObtenerIPRemoto", "Obtener IP de PC remoto",
         "Obtiene la IP pública de un usuario alojada en un PC remoto",
         QKeySequence(Qt::CTRL | Qt::Key_R), nullptr},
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
    };
    for (const Definicion& d : definiciones) {
        auto* a = new QAction(QString::fromUtf8(d.titulo), this);
        a->setObjectName(QString::fromLatin1(d.nombre));
        a->setToolTip(QString::fromUtf8(d.pista));
        a->setShortcut(d.atajo);
        a->setShortcutContext(Qt::WindowShortcut);
        if (d.manejador) {
            connect(a, &QAction::triggered, this, d.manejador);
        }
        addAction(a); // shortcuts work in both views, with or without the menu bar
        *d.accion = a;
    }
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
    img->setPixmap(pintarSvg(QStringLiteral(":/recursos/banner.svg"), QSize(410, 40)));
    img->setFixedHeight(40);
    img->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    img->setStyleSheet(QStringLiteral("background-color: #8fc1f2;"));
    img->setCursor(Qt::PointingHandCursor);
    img->setToolTip(hostFabricante());
    img->installEventFilter(this);
    columna->addWidget(img);

    franja = new QFrame(central);
    franja->setObjectName(QStringLiteral("franja"));
    franja->setFixedHeight(3);
    franja->setStyleSheet(QStringLiteral("background-color: #f2a33a;"));
    columna->addWidget(franja);

    auto* compacto = new QWidget(central);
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
    auto* botones = new QGridLayout;
    botones->setHorizontalSpacing(4);
    botones->setVerticalSpacing(3);
    int i = 0;
    for (const auto& [accion, nombre] : filaBotones) {
        auto* b = new BotonAccion(accion, compacto, accion != actMinimizar);
        b->setObjectName(QString::fromLatin1(nombre));
        // First line: the two look-ups, three columns each; second: the other three.
        if (i < 2) {
            botones->addWidget(b, 0, i * 3, 1, 3);
        } else {
            botones->addWidget(b, 1, (i - 2) * 2, 1, 2);
        }
        if (accion == actOpciones) {
            bOpciones = b;
        }
        ++i;
    }
    filas->addLayout(botones);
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
    tkIntervalo->setRange(0, intervaloMaximo);
    tkIntervalo->setSingleStep(1);
    tkIntervalo->setPageStep(600);
    tkIntervalo->setValue(0);
    columnaSlider->addWidget(tkIntervalo);
    lInfoIntervalo = etiquetaInfo(panel, "lInfoIntervalo");
    columnaSlider->addWidget(lInfoIntervalo);
    filaIntervalo->addLayout(columnaSlider, 1);
    txtIntervalo = new QLineEdit(QStringLiteral("0"), panel);
    txtIntervalo->setObjectName(QStringLiteral("txtIntervalo"));
    txtIntervalo->setFixedWidth(56);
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
    connect(opDesactivarComprobacion, &QCheckBox::toggled, this,
            &TformMenuPrincipal::opDesactivarComprobacionClick);

    // One row per option: the check box, then its information label and its button.
    auto opcion = [&](QCheckBox*& caja, const char* nombre, const char* titulo,
                      QLabel** info = nullptr, const char* nombreInfo = nullptr,
                      BotonAccion** boton = nullptr, QAction* accion = nullptr,
                      const char* nombreBoton = nullptr) {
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
    opcion(opServidorIP, "opServidorIP", "Hacer que este PC sea servidor de IPs", nullptr, nullptr,
           &bConfigurarServidor, actConfigurarServidor, "bConfigurarServidor");
    opcion(opServidorBD, "opServidorBD", "Hacer que este PC sea servidor de BD", nullptr, nullptr,
           &bServidorBD, actConfigurarServidorBDActual, "bServidorBD");
    opcion(opLog, "opLog", "Guardar Log de sucesos");
    lista->addStretch(1);
    lInfoUsuario->setVisible(false);
    lInfoServidorBD->setVisible(false);

    connect(opPing, &QCheckBox::clicked, this, &TformMenuPrincipal::opPingClick);
    connect(opEnviarEMail, &QCheckBox::clicked, this, &TformMenuPrincipal::opEnviarEMailClick);
    connect(opGuardarIP, &QCheckBox::clicked, this, &TformMenuPrincipal::opGuardarIPClick);
    connect(opGuardarBD, &QCheckBox::clicked, this, &TformMenuPrincipal::opGuardarBDClick);
    connect(opServidorIP, &QCheckBox::clicked, this, &TformMenuPrincipal::opServidorIPClick);
    connect(opServidorBD, &QCheckBox::clicked, this, &TformMenuPrincipal::opServidorBDClick);

    // Status bar: panel 0 is 300 pixels wide, panel 1 takes the rest.
    be = new QStatusBar(this);
    be->setObjectName(QStringLiteral("be"));
    be->setSizeGripEnabled(false);
    panel0_ = new QLabel(be);
    panel0_->setObjectName(QStringLiteral("panel0"));
    panel0_->setFixedWidth(300);
    panel1_ = new QLabel(be);
    panel1_->setObjectName(QStringLiteral("panel1"));
    be->addWidget(panel0_);
    be->addWidget(panel1_, 1);
    setStatusBar(be);

    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason motivo) {
                if (motivo == QSystemTrayIcon::DoubleClick) {
                    actMostrarAplicacionExecute();
                }
            });
}

void TformMenuPrincipal::crearMenus() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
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
    llenar(configuracion, {actConfigurarPing, actConfigurarEMail, actConfigurarIPPublica, nullptr,
                           actConfigurarPCRemoto, actConfigurarServidor, nullptr,
                           actConfigurarServidorBD, actConfigurarServidorBDActual});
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
    PopupMenu1->setDefaultAction(actMostrarAplicacion);
    TrayIcon1->setContextMenu(PopupMenu1);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TformMenuPrincipal::FormCreate() {
    ConfiguracionGlobal.cerrarTrasEjecutar = false;
    ponerVista(false);
    franja->setVisible(true);
    if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
        move(pantalla->availableGeometry().center() - rect().center());
    }
    reintentarEMail = false;
    reintentarPCRemoto = false;
    reintentarBD = false;

    obtenerConfiguracion();

    // Restore the options panel; an option restored as checked runs its click handler.
    const FicheroIni ini(entorno_.rutas.ini);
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
    txtIntervalo->setText(
        texto::realATexto(ini.leerReal(cfg, QStringLiteral("Intervalo de comprobación"), 0)));
    restaurar(opServidorBD,
              ini.leerBooleano(cfg, QStringLiteral("Hacer este PC servidor de BD"), false),
              &TformMenuPrincipal::opServidorBDClick);

    if (ConfiguracionGlobal.guardarLog && QFile::exists(entorno_.rutas.log)) {
        mLog->cargarFichero(entorno_.rutas.log);
    }

    // Holding Shift gives a normal start.
    if (entorno_.mayusculasPulsadas && entorno_.mayusculasPulsadas()) {
        opEjecutarMinimizada->setChecked(false);
        opOcultarInicio->setChecked(false);
        ConfiguracionGlobal.ejEjecutarDirectamente = false;
        ConfiguracionGlobal.ejAbrirAlIniciar = false;
    }

    txtIPPublica->setText(ConfiguracionGlobal.ipActual);
    armarTemporizador();

    mostrarAlIniciar_ = true;
    if (opEjecutarMinimizada->isChecked() && !opOcultarInicio->isChecked()) {
        actMinimizarExecute();
        mostrarAlIniciar_ = false;
    }
    if (opOcultarInicio->isChecked()) {
        mostrarAlIniciar_ = false;
    }
    if (ConfiguracionGlobal.ejAbrirAlIniciar) {
        actEjecutarFicheroExecute();
    }
    lInfoEmail->setText(opEnviarEMail->isChecked() ? ConfiguracionGlobal.emailDestinatario
                                                   : QString());
    txtIPPublica->setFocus();
}

void TformMenuPrincipal::showEvent(QShowEvent* evento) {
    QMainWindow::showEvent(evento);
    if (!evento->spontaneous() && !txtIntervalo->text().isEmpty()) {
        txtIntervaloExit();
    }
}

void TformMenuPrincipal::closeEvent(QCloseEvent* evento) {
    FormClose();
    evento->accept();
}

void TformMenuPrincipal::FormClose() {
    if (cerrado_) {
        return;
    }
    cerrado_ = true;
    try {
        actGuardarConfiguracionExecute();
    } catch (const ErrorPellumbra& e) {
        // The program ends all the same; say what could not be kept.
        mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
    }
    TrayIcon1->hide();
    QCoreApplication::quit();
}

void TformMenuPrincipal::actCerrarExecute() {
    close();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TformMenuPrincipal::obtenerConfiguracion() {
    const FicheroIni ini(entorno_.rutas.ini);
    leerConfiguracion(ini, entorno_.rutas, ConfiguracionGlobal);
    // A load that finds the e-mail data complete enables the action again.
    actEnviarEMail->setEnabled(ConfiguracionGlobal.emailCompleto());
    opGuardarBDClick();
    lInfoUsuario->setText(infoUsuario());
}

void TformMenuPrincipal::actGuardarConfiguracionExecute() {
    // One rewrite of the file for all the options: a save lands whole or not at all.
    FicheroIni ini(entorno_.rutas.ini);
    ini.iniciarLote();
    const QString& cfg = seccion::configuracion;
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
    ini.confirmarLote();

    armarTemporizador();

    ConfiguracionGlobal.guardarLog = opLog->isChecked();
    if (ConfiguracionGlobal.guardarLog) {
        mLog->escribirFichero(entorno_.rutas.log);
    }

    if (opEjecutarInicio->isChecked()) {
        ejecucionInicio::ponerEjecucionInicio(entorno_.rutaEjecutable);
    } else {
        ejecucionInicio::quitarEjecucionInicio();
    }
}

void TformMenuPrincipal::armarTemporizador() {
    const auto periodo = periodoIntervalo(txtIntervalo->text());
    if (!periodo) {
        return; // not a number yet: the timer keeps the period it has
    }
    if (*periodo > 0) {
        Timer1->ponerIntervalo(*periodo);
        Timer1->ponerActivo(true);
    } else {
        Timer1->ponerActivo(false);
    }
}

// ---------------------------------------------------------------------------------------------
// The check cycle

void TformMenuPrincipal::registrarSuceso(const QString& mensaje) {
    mLog->registrarSuceso(mensaje);
}

void TformMenuPrincipal::Timer1Timer() {
    actObtenetIPPublicaExecute();
}

void TformMenuPrincipal::actObtenetIPPublicaExecute() {
    DatosConfiguracion& c = ConfiguracionGlobal;
    Timer1->ponerActivo(false);
    registrarSuceso(QStringLiteral(" Obteniendo IP pública"));
    ponerEstado(0, QStringLiteral("Obteniendo IP Pública..."));

    QString ipNueva;
    {
        CursorOcupado cursor;
        ipNueva = obtenerIPPublica(c.obtenerIPWeb, c.obtenerIPTexto, *mLog, c.guardarLog);
    }

    const DecisionComprobacion d = decidirComprobacion(
        ipNueva, c.ipActual, Reintentos{reintentarEMail, reintentarBD, reintentarPCRemoto},
        NotificadoresActivos{opEnviarEMail->isChecked(), opGuardarBD->isChecked(),
                             opGuardarIP->isChecked()});
    if (d.fallo) {
        registrarSuceso(QStringLiteral(" Error en la obtención de la IP pública"));
        ponerEstado(0, QStringLiteral("Error en la obtención de la IP"));
    } else {
        if (d.cambiado) {
            registrarSuceso(QStringLiteral(" La IP pública ha cambiado, la nueva es: ") + ipNueva);
            ponerEstado(0, QStringLiteral("La nueva IP es: ") + ipNueva);
            TrayIcon1->setToolTip(pistaBandeja(ipNueva));
        }
        if (d.notificar) {
            c.ipActual = ipNueva;
            txtIPPublica->setText(ipNueva);
            if (d.email) {
                actEnviarEMailExecute();
            }
            if (d.bd) {
                guardarIPBD(ipNueva);
            }
            if (d.pcRemoto) {
                iniciarEnvioPCRemoto();
            }
        } else {
            registrarSuceso(QStringLiteral(" IP Pública actual (no ha cambiado): ") + c.ipActual);
            ponerEstado(0, QStringLiteral("La IP pública NO ha cambiado"));
            ponerEstado(1, QString());
        }
    }

    // The automatic check must never stop silently: a save that fails still re-arms the
    // timer before the failure reaches the user.
    auto rearmar = [this] {
        const QString t = txtIntervalo->text();
        if (t != QLatin1String("0") && !t.isEmpty()) {
            Timer1->ponerActivo(true);
        }
    };
    try {
        actGuardarConfiguracionExecute();
    } catch (...) {
        rearmar();
        throw;
    }
    rearmar();
}

void TformMenuPrincipal::iniciarEnvioPCRemoto() {
    const DatosConfiguracion& c = ConfiguracionGlobal;
    registrarSuceso(QStringLiteral(" Guardando IP Pública en PC Remoto"));
    ponerEstado(0, QStringLiteral("Guardando IP pública en PC remoto"));
    if (!c.servidorIPsUsuario.isEmpty() && !c.servidorIPsIP.isEmpty() &&
        !c.servidorIPsContrasena.isEmpty()) {
        socEnvio->abort();
        socEnvio->connectToHost(c.servidorIPsIP, static_cast<quint16>(c.servidorIPsPuerto));
    } else {
        reintentarPCRemoto = true;
        ponerEstado(0, QStringLiteral("Faltan datos para guardar la IP en PC remoto"));
        if (c.guardarLog) {
            registrarSuceso(QStringLiteral(" Faltan datos para guardar IP en PC remoto"));
        }
    }
}

void TformMenuPrincipal::actEnviarEMailExecute() {
    // The e-mail send lives in the e-mail subsystem.
}

void TformMenuPrincipal::guardarIPBD(const QString& ip) {
    const DatosConfiguracion& c = ConfiguracionGlobal;
    ponerEstado(1, QStringLiteral("Guardando nueva IP en Base de Datos"));
    DatosGuardadoBD datos;
    datos.conexion =
        DatosConexionBD{c.bdProtocolo, c.bdServidor,        QString::number(c.bdPuerto),
                        c.bdNombre,    c.bdUsuarioConexion, c.bdContrasenaConexion};
    datos.tabla = c.bdTabla;
    datos.usuario = c.bdUsuarioIP;
    datos.contrasena = c.bdContrasenaIP;
    datos.semilla = semillaBD(FicheroIni(entorno_.rutas.ini));
    Tmd& m = moduloDatos();
    const ResultadoGuardadoBD r = guardarIPEnBD(m.bd, m.tcConsulta, datos, ip);
    reintentarBD = r.fallo();
    ponerEstado(1, r.textoEstado());
    if (c.guardarLog) {
        registrarSuceso(r.mensajeLog(c.bdUsuarioIP, ip));
    }
}

Tmd& TformMenuPrincipal::moduloDatos() {
    if (md) {
        return *md;
    }
    if (!mdPropio_) {
        mdPropio_ = std::make_unique<Tmd>();
    }
    return *mdPropio_;
}

void TformMenuPrincipal::actLimpiarIPExecute() {
    while (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
    ConfiguracionGlobal.ipActual.clear();
    txtIPPublica->clear();
}

bool TformMenuPrincipal::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == txtIntervalo && evento->type() == QEvent::FocusOut) {
        // Leaving the box for another control checks it; the window losing the focus (another
        // window, a menu, the tray) does not.
        const Qt::FocusReason motivo = static_cast<QFocusEvent*>(evento)->reason();
        if (motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason) {
            txtIntervaloExit();
        }
    } else if (objeto == img && evento->type() == QEvent::MouseButtonRelease) {
        imgClick();
    }
    return QMainWindow::eventFilter(objeto, evento);
}

void TformMenuPrincipal::txtIntervaloExit() {
    if (validandoIntervalo_) {
        return; // the range message itself takes the focus away
    }
    const auto n = validarIntervalo(txtIntervalo->text());
    if (!n) {
        validandoIntervalo_ = true;
        mensajes::mostrar(this, mensajes::Icono::Error,
                          QStringLiteral("Debe introducir un número entre 10 y 35000."));
        validandoIntervalo_ = false;
        txtIntervalo->setFocus();
        return;
    }
    opDesactivarComprobacion->setChecked(*n == 0);
    tkIntervalo->setValue(*n);
}

void TformMenuPrincipal::tkIntervaloChange() {
    const int posicion = tkIntervalo->value();
    txtIntervalo->setText(QString::number(posicion));
    opDesactivarComprobacion->setChecked(posicion == 0);
    lInfoIntervalo->setText(etiquetaIntervalo(posicion));
}

void TformMenuPrincipal::opDesactivarComprobacionClick() {
    if (opDesactivarComprobacion->isChecked()) {
        tkIntervalo->setValue(0);
    } else if (txtIntervalo->text() == QLatin1String("0") || txtIntervalo->text().isEmpty()) {
        tkIntervalo->setValue(100);
    }
}

// ---------------------------------------------------------------------------------------------
// Status bar and tray

void TformMenuPrincipal::ponerEstado(int panel, const QString& texto) {
    QLabel* l = panel == 0 ? panel0_ : panel1_;
    l->setText(texto);
    be->repaint();
}

QString TformMenuPrincipal::estado(int panel) const {
    return (panel == 0 ? panel0_ : panel1_)->text();
}

QString TformMenuPrincipal::pistaBandeja(const QString& ip) {
    return QStringLiteral("Pellumbra\nIP actual: ") + ip;
}

void TformMenuPrincipal::ponerVista(bool ampliada) {
    sb->setVisible(ampliada);
    be->setVisible(ampliada);
    MainMenu1->setVisible(ampliada);
    bOpciones->accion()->setText(ampliada ? QStringLiteral("Opciones <<")
                                          : QStringLiteral("Opciones >>"));
    setFixedSize(ampliada ? tamanoAmpliado : tamanoCompacto);
}

void TformMenuPrincipal::actOpcionesExecute() {
    // The status bar's visibility tells the view, whether the window is on screen or not.
    ponerVista(!be->isVisibleTo(this));
}

void TformMenuPrincipal::mouseDoubleClickEvent(QMouseEvent* evento) {
    QMainWindow::mouseDoubleClickEvent(evento);
    actOpcionesExecute();
}

void TformMenuPrincipal::actMinimizarExecute() {
    hide();
    TrayIcon1->setToolTip(pistaBandeja(ConfiguracionGlobal.ipActual));
    TrayIcon1->show();
    actMostrarAplicacion->setVisible(true);
}

void TformMenuPrincipal::actMostrarAplicacionExecute() {
    showNormal();
    raise();
    activateWindow();
    actMinimizar->setVisible(true);
    actMostrarAplicacion->setVisible(false);
    TrayIcon1->hide();
}

void TformMenuPrincipal::actAcercaDeExecute() {
    TformAcercaDe acerca(this);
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
        TformObtenerIP dialogo(entorno_.rutas.ini, this);
        dialogo.exec();
    }
    obtenerConfiguracion();
}

// ---------------------------------------------------------------------------------------------
// Option handlers

void TformMenuPrincipal::opPingClick() {
    bConfigurarPing->setVisible(opPing->isChecked());
}

void TformMenuPrincipal::opServidorIPClick() {
    bConfigurarServidor->setVisible(opServidorIP->isChecked());
}

void TformMenuPrincipal::opEnviarEMailClick() {
    bConfigurarEMail->setVisible(opEnviarEMail->isChecked());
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
    bConfigurarServidorIPs->setVisible(marcado);
    lInfoUsuario->setVisible(marcado);
    lInfoUsuario->setText(infoUsuario());
}

void TformMenuPrincipal::opGuardarBDClick() {
    const bool marcado = opGuardarBD->isChecked();
    bConfigurarServidorBD->setVisible(marcado);
    lInfoServidorBD->setVisible(marcado);
    lInfoServidorBD->setText(ConfiguracionGlobal.bdUsuarioIP + QStringLiteral(" : ") +
                             ConfiguracionGlobal.bdServidor);
}

void TformMenuPrincipal::opServidorBDClick() {
    bServidorBD->setVisible(opServidorBD->isChecked());
    obtenerConfiguracion();
}

void TformMenuPrincipal::actConfigurarServidorBDExecute() {
    {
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

void TformMenuPrincipal::actEjecutarFicheroExecute() {
    // The remote launch window lives in the launch subsystem.
}
