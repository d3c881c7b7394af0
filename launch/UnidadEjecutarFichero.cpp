/*
 * Implements the remote launch window. It keeps a program path and a parameter template containing
 * the IP marker, can look up a user's current public IP in a database table, and starts the
 * program with that IP put in. Construction builds the widgets, then FormCreate loads every field
 * from the window's section and launches at once when ConfiguracionGlobal.ejEjecutarDirectamente
 * is set. bEjecutarClick shows a progress window, can refresh the IP on a background worker
 * through obtenerIPBD, then calls ejecutarFichero. FormClose writes every field back only once,
 * whether the window ends through done() or closeEvent.
 */
#include "UnidadEjecutarFichero.h"

#include "Configuracion.h"
#include "ControlesBD.h"
#include "EjecucionFichero.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "Mensajes.h"
#include "OperacionesBD.h"
#include "UnidadProgreso.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString& sec() {
    return seccion::ejecutarFichero;
}

// Key names are UTF-8 source text, such as "Parámetros", so fromUtf8 keeps their accents.
QString clave(const char* nombre) {
    return QString::fromUtf8(nombre);
}

#ifdef Q_OS_WIN
const QString ficheroPorDefecto = QStringLiteral("mstsc.exe");
#else
const QString ficheroPorDefecto = QStringLiteral("xfreerdp");
#endif
// Used when the settings have no "Parámetros" key; the marker is filled in at launch time, not
// when the text is loaded.
const QString parametrosPorDefecto = QStringLiteral("/v:<<<IP>>>:3389 /f");

} // namespace

// Unlike the default file, the example uses a bare name, which ejecutar looks up on the search
// path.
TformEjecutarFichero::Ejemplo TformEjecutarFichero::ejemploEscritorioRemoto() {
#ifdef Q_OS_WIN
    return {QStringLiteral("mstsc"), QStringLiteral("/v:<<<IP>>>:3389 /f")};
#else
    return {QStringLiteral("xfreerdp"), QStringLiteral("/v:<<<IP>>>:3389 /f")};
#endif
}

TformEjecutarFichero::Ejemplo TformEjecutarFichero::ejemploRemoteAdmin() {
    return {QStringLiteral("C:\\Archivos de programa\\Radmin\\radmin.exe"),
            QStringLiteral("/connect:<<<IP>>>:4899 /fullscreen /locolor")};
}

TformEjecutarFichero::Ejemplo TformEjecutarFichero::ejemploVNC() {
#ifdef Q_OS_WIN
    return {QStringLiteral("C:\\Archivos de programa\\RealVNC\\VNC4\\vncviewer.exe"),
            QStringLiteral("-fullscreen=1 <<<IP>>>")};
#else
    return {QStringLiteral("vncviewer"), QStringLiteral("-FullScreen <<<IP>>>")};
#endif
}

// `modulo` is held by reference and must outlive the window; `estadoPrincipal` may be empty, and
// it is checked before each call.
TformEjecutarFichero::TformEjecutarFichero(QString rutaIni, Tmd& modulo,
                                           std::function<void(const QString&)> estadoPrincipal,
                                           QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), modulo_(modulo),
      estadoPrincipal_(std::move(estadoPrincipal)) {
    setObjectName(QStringLiteral("formEjecutarFichero"));
    setWindowTitle(QStringLiteral("Ejecutar fichero con IP como parámetro"));
    // Held in a std::function; bSeleccionarFicheroClick treats an empty one like a cancelled
    // prompt.
    elegirFichero = [](QWidget* ventana) {
        return QFileDialog::getOpenFileName(ventana, QStringLiteral("Seleccione fichero a abrir"));
    };
    crearControles();
    // Runs last because it fills every control and may launch the file straight away.
    FormCreate();
}

TformEjecutarFichero::~TformEjecutarFichero() {
    cerrarProgreso();
}

void TformEjecutarFichero::crearControles() {
    auto* columna = new QVBoxLayout(this);

    // Every button is created without auto-default; only bEjecutar is made default below, so Enter
    // in a field means Ejecutar.
    auto boton = [this](QPushButton*& b, const char* nombre, const char* titulo,
                        const char* pista = "") {
        b = new QPushButton(QString::fromUtf8(titulo), this);
        b->setObjectName(QString::fromLatin1(nombre));
        b->setToolTip(QString::fromUtf8(pista));
        b->setAutoDefault(false);
    };
    auto edicion = [this](QLineEdit*& e, const char* nombre) {
        e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(nombre));
    };
    auto caja = [this](QCheckBox*& c, const char* nombre, const char* titulo) {
        c = new QCheckBox(QString::fromUtf8(titulo), this);
        c->setObjectName(QString::fromLatin1(nombre));
    };

    auto* gFichero = new QGroupBox(QStringLiteral("Fichero y comandos a ejecutar "), this);
    auto* rFichero = new QGridLayout(gFichero);
    edicion(txtFichero, "txtFichero");
    boton(bSeleccionarFichero, "bSeleccionarFichero", "...");
    bSeleccionarFichero->setFixedWidth(32);
    edicion(txtParametros, "txtParametros");
    rFichero->addWidget(new QLabel(QStringLiteral("Archivo"), gFichero), 0, 0);
    rFichero->addWidget(txtFichero, 0, 1);
    rFichero->addWidget(bSeleccionarFichero, 0, 2);
    rFichero->addWidget(new QLabel(QStringLiteral("Parámetros"), gFichero), 1, 0);
    rFichero->addWidget(txtParametros, 1, 1, 1, 2);
    rFichero->addWidget(
        new QLabel(QStringLiteral("Introduzca <<<IP>>> donde quiera que aparezca la IP pública "
                                  "del PC"),
                   gFichero),
        2, 0, 1, 3);
    columna->addWidget(gFichero);

    paginas = new QTabWidget(this);
    paginas->setObjectName(QStringLiteral("paginas"));
    columna->addWidget(paginas, 1);

    // Tab "Configuración".
    auto* tabConfiguracion = new QWidget(paginas);
    tabConfiguracion->setObjectName(QStringLiteral("tabConfiguracion"));
    auto* cConfiguracion = new QVBoxLayout(tabConfiguracion);
    auto* gOpciones = new QGroupBox(QStringLiteral("Opciones "), tabConfiguracion);
    auto* cOpciones = new QVBoxLayout(gOpciones);
    caja(opComprobarIP, "opComprobarIP",
         "Comprobar si la IP ha cambiado antes de ejecutar la aplicación");
    caja(opEjecutarInicio, "opEjecutarInicio", "Mostrar esta ventana al iniciar la aplicación");
    caja(opEjDirecta, "opEjDirecta", "Ejecutar fichero actual directamente al abrir esta ventana");
    caja(opCerrarAplicacion, "opCerrarAplicacion", "Cerrar esta aplicación al ejecutar fichero");
    caja(opObtenerIPAuto, "opObtenerIPAuto", "Obtener IP automáticamente al iniciar la sesión");
    caja(opUsuarioDefecto, "opUsuarioDefecto", "Usuario por defecto");
    // Loaded and saved with the other options, but hidden and disabled, so the user cannot change
    // it.
    opUsuarioDefecto->setVisible(false);
    opUsuarioDefecto->setEnabled(false);
    auto* notaMayusculas =
        new QLabel(QStringLiteral("Mantenga pulsadas las mayúsculas para no iniciar la aplicación"),
                   gOpciones);
    notaMayusculas->setStyleSheet(QStringLiteral("color: #800000;"));
    for (QWidget* w : std::initializer_list<QWidget*>{opComprobarIP, opEjecutarInicio, opEjDirecta,
                                                      notaMayusculas, opCerrarAplicacion,
                                                      opObtenerIPAuto, opUsuarioDefecto}) {
        cOpciones->addWidget(w);
    }
    auto* gMetodo = new QGroupBox(QStringLiteral("Método de obtención de la IP "), gOpciones);
    auto* cMetodo = new QHBoxLayout(gMetodo);
    caja(opObtenerIPSBD, "opObtenerIPSBD", "Servidor BD");
    caja(opObtenerIPPCRemoto, "opObtenerIPPCRemoto", "PC Remoto (Socket)");
    // The socket method cannot be toggled here; bEjecutarClick only acts on the database method.
    opObtenerIPPCRemoto->setEnabled(false);
    cMetodo->addWidget(opObtenerIPSBD);
    cMetodo->addWidget(opObtenerIPPCRemoto);
    cOpciones->addWidget(gMetodo);
    cConfiguracion->addWidget(gOpciones);
    cConfiguracion->addStretch(1);
    paginas->addTab(tabConfiguracion, QStringLiteral("Configuración"));

    // Tab "Servidor BD".
    auto* tabServidor = new QWidget(paginas);
    tabServidor->setObjectName(QStringLiteral("tabServidorBD"));
    auto* cServidor = new QVBoxLayout(tabServidor);
    auto* gConexionIP = new QGroupBox(QStringLiteral("Conexión para obtención IP "), tabServidor);
    auto* rConexionIP = new QGridLayout(gConexionIP);
    edicion(txtUsuarioServidorBD, "txtUsuarioServidorBD");
    txtUsuarioServidorBD->setMaxLength(20);
    edicion(txtContrasenaServidorBD, "txtContrasenaServidorBD");
    txtContrasenaServidorBD->setEchoMode(QLineEdit::Password);
    boton(bObtenerIP, "bObtenerIP", "O&btener IP",
          "Obtiene la IP del usuario seleccionado en el servidor de bases de datos especificado");
    rConexionIP->addWidget(new QLabel(QStringLiteral("Usuario"), gConexionIP), 0, 0);
    rConexionIP->addWidget(txtUsuarioServidorBD, 0, 1);
    rConexionIP->addWidget(new QLabel(QStringLiteral("Contraseña"), gConexionIP), 1, 0);
    rConexionIP->addWidget(txtContrasenaServidorBD, 1, 1);
    rConexionIP->addWidget(bObtenerIP, 0, 2, 2, 1);
    cServidor->addWidget(gConexionIP);

    auto* gServidorIP = new QGroupBox(QStringLiteral("Servidor BD IP "), tabServidor);
    auto* rServidorIP = new QGridLayout(gServidorIP);
    edicion(txtIPServidor, "txtIPServidor");
    edicion(txtPuerto, "txtPuerto");
    edicion(txtUsuarioBDIP, "txtUsuarioBDIP");
    edicion(txtContrasenaBDIP, "txtContrasenaBDIP");
    txtContrasenaBDIP->setEchoMode(QLineEdit::Password);
    edicion(txtBD, "txtBD");
    txtProtocolo = new QComboBox(gServidorIP);
    txtProtocolo->setObjectName(QStringLiteral("txtProtocolo"));
    txtProtocolo->setEditable(true);
    // With NoInsert, typed text becomes the current text without being added to the list.
    txtProtocolo->setInsertPolicy(QComboBox::NoInsert);
    txtProtocolo->addItems({QStringLiteral("mysql-4.1"), QStringLiteral("mysql-4.0"),
                            QStringLiteral("mysql-3.23"), QStringLiteral("mysql-3.20")});
    lInfoProtocolo = new QLabel(gServidorIP);
    lInfoProtocolo->setObjectName(QStringLiteral("lInfoProtocolo"));
    lInfoProtocolo->setStyleSheet(QStringLiteral("color: #8b0000;"));
    txtTabla = new QComboBox(gServidorIP);
    txtTabla->setObjectName(QStringLiteral("txtTabla"));
    txtTabla->setEditable(true);
    txtTabla->setInsertPolicy(QComboBox::NoInsert);
    txtTabla->setToolTip(
        QStringLiteral("Pulse en \"Probar\" para mostrar todas las tablas (en este desplegable)"));
    boton(bProbar, "bProbar", "&Probar");
    const std::pair<const char*, QWidget*> filasServidor[] = {{"Servidor de BD", txtIPServidor},
                                                              {"Puerto", txtPuerto},
                                                              {"Usuario BD", txtUsuarioBDIP},
                                                              {"Contraseña BD", txtContrasenaBDIP},
                                                              {"Nombre BD", txtBD},
                                                              {"Versión", txtProtocolo},
                                                              {"Tabla", txtTabla}};
    int fila = 0;
    for (const auto& [etiqueta, control] : filasServidor) {
        rServidorIP->addWidget(new QLabel(QString::fromUtf8(etiqueta), gServidorIP), fila, 0);
        rServidorIP->addWidget(control, fila, 1);
        ++fila;
    }
    // Rows 5 and 6 belong to "Versión" and "Tabla" in the list above, which puts the label and
    // Probar beside them; reordering the list means changing these numbers.
    rServidorIP->addWidget(lInfoProtocolo, 5, 2);
    rServidorIP->addWidget(bProbar, 6, 2);
    cServidor->addWidget(gServidorIP);

    gIP = new QGroupBox(tabServidor);
    gIP->setObjectName(QStringLiteral("gIP"));
    auto* rIP = new QGridLayout(gIP);
    edicion(txtIPObtenida, "txtIPObtenida");
    edicion(txtFecha, "txtFecha");
    edicion(txtOtroDato, "txtOtroDato");
    // Fifteen typed characters at most; what the program puts there is kept whole.
    const QRegularExpression quince(QStringLiteral(".{0,15}"));
    const std::pair<const char*, QLineEdit*> filasIP[] = {
        {"IP", txtIPObtenida}, {"Cambio", txtFecha}, {"Otro dato", txtOtroDato}};
    fila = 0;
    for (const auto& [etiqueta, control] : filasIP) {
        control->setValidator(new QRegularExpressionValidator(quince, control));
        rIP->addWidget(new QLabel(QString::fromUtf8(etiqueta), gIP), fila, 0);
        rIP->addWidget(control, fila, 1);
        ++fila;
    }
    gIP->setVisible(false); // until it holds an address (FormCreate, obtenerIPBD)
    cServidor->addWidget(gIP);
    cServidor->addStretch(1);
    paginas->addTab(tabServidor, QStringLiteral("Servidor BD"));

    // Tab "Ejemplos".
    auto* tabEjemplos = new QWidget(paginas);
    tabEjemplos->setObjectName(QStringLiteral("tabEjemplos"));
    auto* cEjemplos = new QVBoxLayout(tabEjemplos);
    boton(bEjEscritorioRemoto, "bEjEscritorioRemoto", "Ej. Escritorio remoto",
          "Ejemplo para conexión a escritorio remoto de Windows XP/2000/2003 (Terminal Server)");
    boton(bEjRemoteAdmin, "bEjRemoteAdmin", "Ej. RAdmin",
          "Ejemplo de conexión con Remote Administrator");
    boton(bEjVNC, "bEjVNC", "Ej. VNC", "Ejemplo de conexión con Real VNC");
    for (QPushButton* b : {bEjEscritorioRemoto, bEjRemoteAdmin, bEjVNC}) {
        cEjemplos->addWidget(b);
    }
    cEjemplos->addStretch(1);
    paginas->addTab(tabEjemplos, QStringLiteral("Ejemplos"));
    // The window opens on the Configuración tab.
    paginas->setCurrentIndex(0);

    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    boton(bEjecutar, "bEjecutar", "&Ejecutar");
    // Enter anywhere in the window starts a launch.
    bEjecutar->setDefault(true);
    boton(bCerrar, "bCerrar", "Cerrar");
    botones->addWidget(bEjecutar);
    botones->addWidget(bCerrar);
    columna->addLayout(botones);

    be = new QStatusBar(this);
    be->setObjectName(QStringLiteral("be"));
    be->setSizeGripEnabled(false);
    panel_ = new QLabel(be);
    be->addWidget(panel_, 1);
    columna->addWidget(be);

    connect(bEjecutar, &QPushButton::clicked, this, &TformEjecutarFichero::bEjecutarClick);
    connect(bCerrar, &QPushButton::clicked, this, &TformEjecutarFichero::bCerrarClick);
    connect(bObtenerIP, &QPushButton::clicked, this, &TformEjecutarFichero::bObtenerIPClick);
    connect(bProbar, &QPushButton::clicked, this, &TformEjecutarFichero::bProbarClick);
    connect(bSeleccionarFichero, &QPushButton::clicked, this,
            &TformEjecutarFichero::bSeleccionarFicheroClick);
    connect(bEjEscritorioRemoto, &QPushButton::clicked, this,
            &TformEjecutarFichero::bEjEscritorioRemotoClick);
    connect(bEjRemoteAdmin, &QPushButton::clicked, this,
            &TformEjecutarFichero::bEjRemoteAdminClick);
    connect(bEjVNC, &QPushButton::clicked, this, &TformEjecutarFichero::bEjVNCClick);
    // currentTextChanged also fires during FormCreate's setEditText; cargando_ makes the handler
    // ignore those calls.
    connect(txtProtocolo, &QComboBox::currentTextChanged, this,
            &TformEjecutarFichero::txtProtocoloChange);
}

void TformEjecutarFichero::FormCreate() {
    const FicheroIni ini(rutaIni_);
    // There are two seeds: the IP user's password uses the database seed and the database password
    // uses the configuration seed, and FormClose must encrypt each with the same one.
    const std::uint32_t semBD = semillaBD(ini);
    const std::uint32_t semCfg = semillaConfiguracion(ini);
    auto texto = [&](const char* c, const QString& defecto = QString()) {
        return ini.leerTexto(sec(), clave(c), defecto);
    };
    auto booleano = [&](const char* c, bool defecto = false) {
        return ini.leerBooleano(sec(), clave(c), defecto);
    };
    // cargando_ covers every set below, so the protocol handler stays silent while loading.
    cargando_ = true;
    txtFichero->setText(texto("Fichero", ficheroPorDefecto));
    txtParametros->setText(texto("Parámetros", parametrosPorDefecto));
    opEjecutarInicio->setChecked(booleano("Abrir al iniciar"));
    opUsuarioDefecto->setChecked(booleano("Usuario por defecto"));
    opComprobarIP->setChecked(booleano("Comprobar IP"));
    opEjDirecta->setChecked(booleano("Ejecutar directamente"));
    opCerrarAplicacion->setChecked(booleano("Cerrar aplicación al ejecutar fichero"));
    txtUsuarioServidorBD->setText(texto("Usuario IP"));
    txtContrasenaServidorBD->setText(ini.leerCifrado(sec(), clave("Contraseña IP"), semBD));
    opObtenerIPAuto->setChecked(booleano("Obtener Automática"));
    txtIPObtenida->setText(texto("Última IP obtenida"));
    txtIPServidor->setText(texto("Servidor IP"));
    txtPuerto->setText(texto("Puerto", QStringLiteral("3306")));
    txtBD->setText(texto("BD"));
    txtTabla->setEditText(texto("Tabla"));
    txtUsuarioBDIP->setText(texto("Usuario BD"));
    txtContrasenaBDIP->setText(ini.leerCifrado(sec(), clave("Contraseña BD"), semCfg));
    txtProtocolo->setEditText(texto("Protocolo"));
    // The database method defaults to checked; every other option defaults to unchecked.
    opObtenerIPSBD->setChecked(booleano("Método obtención IP - Servidor BD", true));
    opObtenerIPPCRemoto->setChecked(booleano("Método obtención IP - PC remoto"));
    cargando_ = false;
    // The launch uses the stored IP: it shows, and can be changed, whenever there is one.
    if (!txtIPObtenida->text().isEmpty()) {
        gIP->setVisible(true);
    }

    // This launch runs inside the constructor, before any show, so a failure appears as a
    // parentless message because mostrarError finds the window not visible.
    if (ConfiguracionGlobal.ejEjecutarDirectamente) {
        if (estadoPrincipal_) {
            estadoPrincipal_(QStringLiteral("Ejecutando fichero: ") + txtFichero->text());
        }
        bEjecutarClick();
        // The closing status is only sent when ejecutarFichero succeeded, which is reported
        // through ejecucionCorrecta_.
        if (ejecucionCorrecta_ && estadoPrincipal_) {
            estadoPrincipal_(QStringLiteral("Fin de la ejecución de fichero"));
        }
    }
}

void TformEjecutarFichero::done(int resultado) {
    FormClose();
    QDialog::done(resultado);
}

void TformEjecutarFichero::closeEvent(QCloseEvent* evento) {
    // A window that was never shown (the launch at start-up) closes here, not through done().
    FormClose();
    QDialog::closeEvent(evento);
}

void TformEjecutarFichero::FormClose() {
    // done() and closeEvent can both be reached for one closing, and ejecutarFichero can call
    // close(), so the settings are written only the first time.
    if (cerrado_) {
        return;
    }
    cerrado_ = true;
    segundoPlano::cancelarEsperas(this); // a look-up under way is given up, its result unused
    try {
        FicheroIni ini(rutaIni_);
        const std::uint32_t semBD = semillaBD(ini);
        const std::uint32_t semCfg = semillaConfiguracion(ini);
        // All the writes are grouped in one batch; an ErrorPellumbra thrown in between skips
        // confirmarLote and goes to the catch.
        ini.iniciarLote();
        auto texto = [&](const char* c, const QString& valor) {
            ini.escribirTexto(sec(), clave(c), valor);
        };
        auto booleano = [&](const char* c, const QCheckBox* caja) {
            ini.escribirBooleano(sec(), clave(c), caja->isChecked());
        };
        texto("Fichero", txtFichero->text());
        texto("Parámetros", txtParametros->text());
        booleano("Abrir al iniciar", opEjecutarInicio);
        booleano("Usuario por defecto", opUsuarioDefecto);
        booleano("Comprobar IP", opComprobarIP);
        booleano("Ejecutar directamente", opEjDirecta);
        booleano("Cerrar aplicación al ejecutar fichero", opCerrarAplicacion);
        texto("Usuario IP", txtUsuarioServidorBD->text());
        ini.escribirCifrado(sec(), clave("Contraseña IP"), txtContrasenaServidorBD->text(), semBD);
        booleano("Obtener Automática", opObtenerIPAuto);
        texto("Última IP obtenida", txtIPObtenida->text());
        texto("Servidor IP", txtIPServidor->text());
        texto("Puerto", txtPuerto->text());
        texto("BD", txtBD->text());
        // Saves currentText of the editable combos, so a typed table or protocol is kept even when
        // it is not in the list.
        texto("Tabla", txtTabla->currentText());
        texto("Usuario BD", txtUsuarioBDIP->text());
        ini.escribirCifrado(sec(), clave("Contraseña BD"), txtContrasenaBDIP->text(), semCfg);
        texto("Protocolo", txtProtocolo->currentText());
        ini.confirmarLote();
    } catch (const ErrorPellumbra& e) {
        // The window closes all the same; say what could not be kept.
        mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
    }
}

void TformEjecutarFichero::bCerrarClick() {
    close();
}

QString TformEjecutarFichero::estado() const {
    return panel_->text();
}

void TformEjecutarFichero::ponerEstado(const QString& texto) {
    panel_->setText(texto);
    be->repaint();
}

void TformEjecutarFichero::mostrarError(const QString& mensaje) {
    // With the window hidden, as during the start-up launch, the message box gets no parent.
    mensajes::mostrar(isVisible() ? static_cast<QWidget*>(this) : nullptr, mensajes::Icono::Error,
                      mensaje);
}

void TformEjecutarFichero::cerrarProgreso() {
    if (formProgreso_) {
        // Clearing the pointer makes a second call a no-op.
        formProgreso_->close(); // frees itself
        formProgreso_ = nullptr;
    }
}

void TformEjecutarFichero::bEjecutarClick() {
    ejecucionCorrecta_ = false;
    // Any progress window from an earlier run is closed first, so only one exists at a time.
    cerrarProgreso();
    formProgreso_ = new TformProgreso(this);
    formProgreso_->show();
    formProgreso_->activateWindow();
    // This first text shows the raw template; ejecutarFichero replaces it with the file name and
    // the IP put in.
    formProgreso_->ponerTexto(QStringLiteral("Ejecutando: ") + txtFichero->text() +
                              QLatin1Char(' ') + txtParametros->text());
    try {
        if (opComprobarIP->isChecked()) {
            formProgreso_->ponerTexto(QStringLiteral("Obteniendo IP pública, espere por favor..."));
            ponerEstado(QStringLiteral("Comprobando si la IP ha cambiado"));
            // Only the database method refreshes the IP; with that method off, the stored IP is
            // used as it is. obtenerIPBD also returns true after its missing-data or unknown-user
            // warnings, so the launch goes on with the previous IP.
            if (opObtenerIPSBD->isChecked() && !obtenerIPBD(bEjecutar)) {
                cerrarProgreso();
                return; // closed during the look-up: nothing is launched
            }
            ponerEstado(QStringLiteral("IP pública obtenida, ejecutando fichero"));
        }
    } catch (const ErrorPellumbra& e) {
        cerrarProgreso();
        mostrarError(e.mensaje());
        return;
    }
    if (ejecutarFichero()) {
        ejecucionCorrecta_ = true;
    }
    cerrarProgreso();
}

bool TformEjecutarFichero::ejecutarFichero() {
    const QString plantilla = txtParametros->text();
    // The launch uses whatever is in the IP field, refreshed or stored; when it is empty, an
    // argument that was only the marker is dropped.
    const QString ip = txtIPObtenida->text();
    if (formProgreso_) {
        formProgreso_->ponerTexto(QStringLiteral("Ejecutando: ") +
                                  lanzamiento::nombreFichero(txtFichero->text()) +
                                  QLatin1Char(' ') + lanzamiento::textoParametros(plantilla, ip));
    }
    try {
        lanzamiento::ejecutar(txtFichero->text(), lanzamiento::argumentos(plantilla, ip));
    } catch (const ErrorPellumbra& e) {
        cerrarProgreso();
        ponerEstado(QStringLiteral("Error en la ejecución del fichero"));
        mostrarError(e.mensaje());
        return false;
    }
    // The global flag is set before close(), and close() runs FormClose, which saves the settings.
    if (opCerrarAplicacion->isChecked()) {
        ConfiguracionGlobal.cerrarTrasEjecutar = true;
        close();
    }
    ponerEstado(QStringLiteral("El fichero se ha ejecutado correctamente"));
    return true;
}

DatosConexionBD TformEjecutarFichero::datosConexion() const {
    // The values follow the member order of DatosConexionBD, so reordering that struct means
    // changing this list too.
    return DatosConexionBD{
        txtProtocolo->currentText(), txtIPServidor->text(), txtPuerto->text(), txtBD->text(),
        txtUsuarioBDIP->text(), txtContrasenaBDIP->text(),
        // TLS as the database dialogs: "Certificado CA" and "Exigir conexión segura" of the
        // window's own section.
        leerSeguridadBD(FicheroIni(rutaIni_), sec(), QFileInfo(rutaIni_).absolutePath())};
}

void TformEjecutarFichero::bObtenerIPClick() {
    try {
        obtenerIPBD(bObtenerIP);
    } catch (const ErrorPellumbra& e) {
        mostrarError(e.mensaje());
    }
}

// Returns false only when the worker gives no result, which callers treat as the window closing
// during the wait. Missing fields and an unknown user still return true after showing a warning.
bool TformEjecutarFichero::obtenerIPBD(QWidget* boton) {
    if (txtIPServidor->text().isEmpty() || txtPuerto->text().isEmpty() ||
        txtProtocolo->currentText().isEmpty() || txtBD->text().isEmpty() ||
        txtUsuarioBDIP->text().isEmpty() || txtContrasenaBDIP->text().isEmpty()) {
        mensajes::mostrar(
            this, mensajes::Icono::Aviso,
            QStringLiteral("Faltan datos para obtener la IP desde un servidor de base de datos."));
        return true;
    }
    // On a connection of its own, closed at the end of the worker: `bdIP` is left as it was,
    // disconnected.
    modulo_.bdIP.desconectar();
    const DatosConexionBD datos = datosConexion();
    const QString tabla = txtTabla->currentText();
    const QString usuario = txtUsuarioServidorBD->text();
    const QString contrasena = txtContrasenaServidorBD->text();
    // Everything the worker needs is copied into the lambda by value, so it never reads the
    // widgets.
    const std::uint32_t semilla = semillaBD(FicheroIni(rutaIni_));
    const auto hecho = controlesBD::ejecutarEnDialogo(
        this, boton, [datos, tabla, usuario, contrasena, semilla](ConexionBD& bd, ConsultaBD& q) {
            return obtenerIPDeBD(bd, q, datos, tabla, usuario, contrasena, semilla);
        });
    if (!hecho) {
        return false;
    }
    const std::optional<FilaIPBD>& fila = *hecho;
    // No row means the user is unknown or the password is wrong, and both are reported as one
    // case.
    if (!fila) {
        mensajes::mostrar(this, mensajes::Icono::Aviso,
                          QStringLiteral("El usuario ") + txtUsuarioServidorBD->text() +
                              QStringLiteral(" no existe o la contraseña es incorrecta."));
        // Only a visible window switches to the Servidor BD tab (index 1) and moves focus to the
        // user field.
        if (isVisible()) {
            paginas->setCurrentIndex(1);
            txtUsuarioServidorBD->setFocus();
        }
        return true;
    }
    txtIPObtenida->setText(fila->ip);
    txtFecha->setText(fila->fechaCambio);
    txtOtroDato->setText(fila->otroDato);
    gIP->setVisible(true);
    return true;
}

void TformEjecutarFichero::bProbarClick() {
    try {
        // Connected on the worker; the open connection then becomes `bdIP`, as it stays open.
        const DatosConexionBD datos = datosConexion();
        // Both tc and bdIP are closed before the test, and if it throws they stay closed.
        modulo_.tc.Close();
        modulo_.bdIP.desconectar();
        const auto abierta =
            controlesBD::ejecutarEnDialogo(this, bProbar, [datos](ConexionBD&, ConsultaBD&) {
                auto c = std::make_shared<ConexionBD>();
                conectarBD(*c, {}, datos);
                return c;
            });
        if (!abierta) {
            return; // the window closed during the wait
        }
        // The connection opened on the worker is handed to bdIP through adoptar, and tc is then
        // pointed at bdIP.
        modulo_.bdIP.adoptar(**abierta);
        modulo_.tc.Connection = &modulo_.bdIP;
        mensajes::mostrar(this, mensajes::Icono::Informacion,
                          QStringLiteral("Conexión realizada correctamente."));
        // clear() also empties the edit text of an editable combo, so the typed table name is
        // saved and put back.
        const QString escrito = txtTabla->currentText();
        txtTabla->clear();
        txtTabla->setEditText(escrito);
    } catch (const ErrorPellumbra& e) {
        mostrarError(e.mensaje());
    }
}

void TformEjecutarFichero::txtProtocoloChange() {
    if (cargando_) {
        return; // only a change made by the user fills the label
    }
    lInfoProtocolo->setText(textoInfoProtocolo(txtProtocolo->currentText(), true));
}

void TformEjecutarFichero::bSeleccionarFicheroClick() {
    // An empty result means the prompt was cancelled, and the field keeps its path.
    const QString elegido = elegirFichero ? elegirFichero(this) : QString();
    if (!elegido.isEmpty()) {
        txtFichero->setText(elegido);
    }
}

void TformEjecutarFichero::bEjEscritorioRemotoClick() {
    // Each example overwrites both fields without asking; FormClose saves them when the window
    // closes.
    const Ejemplo e = ejemploEscritorioRemoto();
    txtFichero->setText(e.fichero);
    txtParametros->setText(e.parametros);
}

void TformEjecutarFichero::bEjRemoteAdminClick() {
    const Ejemplo e = ejemploRemoteAdmin();
    txtFichero->setText(e.fichero);
    txtParametros->setText(e.parametros);
}

void TformEjecutarFichero::bEjVNCClick() {
    const Ejemplo e = ejemploVNC();
    txtFichero->setText(e.fichero);
    txtParametros->setText(e.parametros);
}
