#pragma once

#include "CicloComprobacion.h"
#include "ClienteIPs.h"
#include "ClienteSMTP.h"
#include "Configuracion.h"
#include "ConfiguracionDNS.h"
#include "ObtenerIPPublica.h"
#include "ReglaReintentoDNS.h"

class FicheroIni;

class Notificador;
class NotificadorBD;
class NotificadorDNS;
class NotificadorEMail;
class NotificadorPCRemoto;
struct ResultadoAviso;

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSlider;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QFrame;
class QKeyEvent;
class QPushButton;
class BotonAccion;
class RegistroSucesos;
class ServidorIPs;
class RespuestaPing;
class Temporizador;
class Tmd;
class VigilanteRed;

// The main window: the current public IP, the button row, the options panel, the menus, the
// status bar and the tray icon. It owns the check timer and wires each role to its subsystem.
class TformMenuPrincipal : public QMainWindow {
    Q_OBJECT
public:
    // What the window needs from its surroundings; tests hand in their own.
    struct Entorno {
        RutasPrograma rutas;
        QString rutaEjecutable;
        std::function<bool()> mayusculasPulsadas; // state of the Shift key at start-up

        static Entorno delPrograma();
    };

    explicit TformMenuPrincipal(Entorno entorno, QWidget* padre = nullptr);
    ~TformMenuPrincipal() override;

    // Whether the start-up leaves the window to be shown (not hidden, not in the tray).
    bool mostrarAlIniciar() const { return mostrarAlIniciar_; }
    // Whether a launch at start-up asked the program to end.
    bool terminarAlIniciar() const { return ConfiguracionGlobal.cerrarTrasEjecutar; }

    const Entorno& entorno() const { return entorno_; }

    // The notifiers of the check, in the order they run, and the check that runs them.
    NotificadorEMail* const notificadorEMail;
    NotificadorBD* const notificadorBD;
    NotificadorPCRemoto* const notificadorPCRemoto;
    NotificadorDNS* const notificadorDNS;
    CicloComprobacion* const ciclo;

    // Settings.
    void obtenerConfiguracion();
    void actGuardarConfiguracionExecute();

    // The check cycle. It runs in the background steps of `ciclo` while the event loop goes
    // on; a second check asked for meanwhile (a click, a tick) is not started.
    void actObtenetIPPublicaExecute();
    bool comprobando() const;
    OpcionesDescarga opcionesDescarga; // time-outs of the page fetch
    void Timer1Timer();
    void actLimpiarIPExecute();
    void txtIntervaloExit();
    void tkIntervaloChange();
    void opDesactivarComprobacionClick();

    // The notifiers by hand (the action, the menus): each waits for its own step.
    virtual void actEnviarEMailExecute();
    virtual void guardarIPBD(const QString& ip);
    void iniciarEnvioPCRemoto();
    // The dynamic DNS update, after the others; in the background, bounded by the lookup's
    // time-outs.
    virtual void actualizarDNS(const QString& ip);

    // The push to the remote PC: events of socEnvio.
    void socEnvioConnecting();
    void socEnvioConnect();
    void socEnvioWrite();
    void socEnvioRead(const QByteArray& texto);
    void socEnvioDisconnect();
    void socEnvioError();

    // The IP server: events of socServidorIP.
    void socServidorIPClientConnect(const QString& direccion);
    void socServidorIPClientDisconnect(const QString& direccion);
    void socServidorIPClientRead(const QString& direccion);
    void socServidorIPClientError();

    // Frame of the window.
    void actOpcionesExecute();
    void actMinimizarExecute();
    void actMostrarAplicacionExecute();
    void actCerrarExecute();
    void actAcercaDeExecute();
    void actVerLogExecute();
    void actConfigurarIPPublicaExecute();
    void actConfigurarServidorExecute();
    void actConfigurarPCRemotoExecute();
    void actObtenerIPRemotoExecute();
    void imgClick();

    // Option handlers.
    virtual void opPingClick();
    virtual void opServidorIPClick();
    void opEnviarEMailClick();
    void opGuardarIPClick();
    void opGuardarBDClick();
    void opServidorBDClick();
    void opDNSDinamicoClick();

    // Subsystem windows opened from here.
    virtual void actEjecutarFicheroExecute();
    void actConfigurarPingExecute();
    void actEnviarPingExecute();
    void actConfigurarServidorBDExecute();
    void actConfigurarServidorBDActualExecute();
    void actObtenerIPBDExecute();

    // The program's data module (one of the window's own when the entry made none).
    Tmd& moduloDatos();
    void actConfigurarEMailExecute();
    void actConfigurarDNSExecute();

    // Time-outs of the e-mail send (tests shorten them).
    OpcionesSMTP& opcionesEMail;

    // Status bar panels (0 or 1), repainted at once.
    void ponerEstado(int panel, const QString& texto);
    QString estado(int panel) const;

    // The tray tip for an IP: "Pellumbra", a line break, "IP actual: " + ip.
    static QString pistaBandeja(const QString& ip);

    // Event log.
    RegistroSucesos* mLog = nullptr;
    void registrarSuceso(const QString& mensaje);

    // Controls, by the names the rest of the program uses.
    QLabel* img = nullptr;
    QFrame* franja = nullptr;
    QLineEdit* txtIPPublica = nullptr;
    QScrollArea* sb = nullptr;
    QStatusBar* be = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    Temporizador* Timer1 = nullptr;
    ClienteIPs* socEnvio = nullptr;       // the push to the remote PC
    ServidorIPs* socServidorIP = nullptr; // this PC as IP server
    RespuestaPing* socPing = nullptr;

    QSlider* tkIntervalo = nullptr;
    QLineEdit* txtIntervalo = nullptr;
    QCheckBox* opDesactivarComprobacion = nullptr;
    QLabel* lInfoIntervalo = nullptr;
    QCheckBox* opEjecutarMinimizada = nullptr;
    QCheckBox* opOcultarInicio = nullptr;
    QCheckBox* opEjecutarInicio = nullptr;
    QCheckBox* opPing = nullptr;
    QCheckBox* opEnviarEMail = nullptr;
    QLabel* lInfoEmail = nullptr;
    QCheckBox* opGuardarIP = nullptr;
    QLabel* lInfoUsuario = nullptr;
    QCheckBox* opGuardarBD = nullptr;
    QLabel* lInfoServidorBD = nullptr;
    QCheckBox* opServidorIP = nullptr;
    QCheckBox* opServidorBD = nullptr;
    QCheckBox* opLog = nullptr;
    QCheckBox* opDNSDinamico = nullptr;
    QLabel* lInfoDNS = nullptr;
    QCheckBox* opAvisarBandeja = nullptr; // a change of address shows a tray message
    // With the automatic check on, the first check comes a few seconds after the start.
    QCheckBox* opComprobarAlIniciar = nullptr;

    // Reports of the network coming back or changing start a check (when the automatic one
    // is on).
    VigilanteRed* vigilanteRed = nullptr;
    void redCambiadaComprobar();

    BotonAccion* bOpciones = nullptr;
    BotonAccion* bConfigurarPing = nullptr;
    BotonAccion* bConfigurarEMail = nullptr;
    BotonAccion* bConfigurarServidorIPs = nullptr;
    BotonAccion* bConfigurarServidorBD = nullptr;
    BotonAccion* bConfigurarServidor = nullptr;
    BotonAccion* bServidorBD = nullptr;
    BotonAccion* bConfigurarDNS = nullptr;

    QAction* actEnviarEMail = nullptr;
    QAction* actGuardarConfiguracion = nullptr;
    QAction* actObtenetIPPublica = nullptr;
    QAction* actVerLog = nullptr;
    QAction* actEnviarPing = nullptr;
    QAction* actCerrar = nullptr;
    QAction* actConfigurarEMail = nullptr;
    QAction* actConfigurarPing = nullptr;
    QAction* actConfigurarPCRemoto = nullptr;
    QAction* actAcercaDe = nullptr;
    QAction* actMinimizar = nullptr;
    QAction* actMostrarAplicacion = nullptr;
    QAction* actConfigurarServidor = nullptr;
    QAction* actObtenerIPRemoto = nullptr;
    QAction* actConfigurarIPPublica = nullptr;
    QAction* actEjecutarFichero = nullptr;
    QAction* actConfigurarServidorBD = nullptr;
    QAction* actConfigurarServidorBDActual = nullptr;
    QAction* actObtenerIPBD = nullptr;
    QAction* actLimpiarIP = nullptr;
    QAction* actOpciones = nullptr;
    QAction* actConfigurarDNS = nullptr;

    // Retry flags of the notifiers (theirs); what they owe is kept in the settings file.
    bool& reintentarEMail;
    bool& reintentarBD;
    bool& reintentarPCRemoto;
    bool& reintentarDNS;

    // The dynamic DNS settings (section "DNS dinámico"), loaded with the others, and when the
    // provider may be asked again (tests set its clock).
    DatosDNSDinamico& ConfiguracionDNS;
    ReglaReintentoDNS& reglaDNS;

    static constexpr QSize tamanoCompacto{410, 158};
    static constexpr QSize tamanoAmpliado{559, 500};

protected:
    void showEvent(QShowEvent* evento) override;
    void paintEvent(QPaintEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void crearAcciones();
    void seguirRedDelSistema();
    void crearControles();
    void crearMenus();
    void FormCreate();
    void FormClose();
    void armarTemporizador();
    void guardarYRearmar();
    void alTerminarComprobacion(const QStringList& avisos);
    void aplicarAviso(Notificador* notificador, const ResultadoAviso& aviso, const QString& ip);
    void leerPendientes(const FicheroIni& ini);
    static void olvidarSiApagada(Notificador* notificador, const QCheckBox* opcion);
    bool dnsDetenido() const;
    QString lineaDNSDetenido() const;
    void mostrarEstadoDNS();
    static QString infoUsuario();
    void ponerVista(bool ampliada);
    void reiniciarPing();
    bool esAtajoDeAccion(const QKeyEvent* tecla) const;
    void conectarServidorIPs();
    void conectarCiclo();
    void guardarLogServidor();

    Entorno entorno_;
    std::unique_ptr<Tmd> mdPropio_;
    QLabel* panel0_ = nullptr;
    QLabel* panel1_ = nullptr;
    bool mostrarAlIniciar_ = true;
    bool redSeguida_ = false;         // the system's network information is followed
    bool comprobarAlIniciar_ = false; // the check at start-up is still to be armed
    bool validandoIntervalo_ = false;
    bool cerrado_ = false;
    bool terminando_ = false;   // a check saves and re-arms
    bool redPendiente_ = false; // a network report came during a check
    bool cursorOcupado_ = false;
    bool pasoEnEspera_ = false; // the lookup, a send or a store waits in the background
    // Marks a step waiting in the background while the returned handle lives.
    std::shared_ptr<void> enEspera();
    bool avisoSinBandeja_ = false;
    QTimer* guardadoLogServidor_ = nullptr;
    qint64 ultimoGuardadoLogServidor_ = 0;
};
