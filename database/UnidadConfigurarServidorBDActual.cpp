/*
 * Guides setting up this PC as the database server through four tabs: the setup steps, the
 * connection values of the "Servidor BD" section, two editable memos with the drop and creation
 * statements, and the PHP page to copy. FormCreate seeds the memos, loads the settings and wires
 * the table and protocol fields, whose changes rewrite the memos. Probar, Ejecutar SQL and the
 * hash-key change each run a job through ejecutarEnDialogo that opens its own connection with
 * conectarBD. Only Cerrar writes to the settings file, and it writes only the connection values.
 * Every way of closing passes through done, which gives up a wait still running.
 */
#include "UnidadConfigurarServidorBDActual.h"

#include "Configuracion.h"
#include "Constantes.h"
#include "ControlesBD.h"
#include "FicheroIni.h"
#include "Mensajes.h"
#include "OperacionesBD.h"
#include "PaginaPHP.h"
#include "UnidadModuloDatos.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace controlesBD;

namespace {

// The settings section read by FormCreate and written by bCerrarClick.
const QString seccionServidorBD = QStringLiteral("Servidor BD");

// The statements the memos hold before any table name is known: the 4.1 form for "ip" with
// every name in backquotes.
const QString eliminacionInicial = QStringLiteral("DROP TABLE IF EXISTS ip;");
// USUARIO carries a UNIQUE KEY, so the table holds at most one row for each non-NULL user name.
const QString creacionInicial = QStringLiteral("CREATE TABLE `ip` (\n"
                                               "  `ID` int(10) unsigned NOT NULL auto_increment,\n"
                                               "  `FECHAALTA` datetime default NULL,\n"
                                               "  `IPACTUAL` varchar(40) default NULL,\n"
                                               "  `USUARIO` varchar(20) default NULL,\n"
                                               "  `NOMBRECOMPLETO` varchar(100) default NULL,\n"
                                               "  `CONTRASENA` varchar(20) default NULL,\n"
                                               "  `FECHACAMBIO` datetime default NULL,\n"
                                               "  PRIMARY KEY  (`ID`),\n"
                                               "  UNIQUE KEY `id_usuario_ip` (`USUARIO`)\n"
                                               ") ENGINE=InnoDB DEFAULT CHARSET=latin1;");

// The vertical scroll bar is always on, so long statements and the steps text can be scrolled.
QPlainTextEdit* memo(QWidget* padre, const QString& nombre) {
    auto* m = new QPlainTextEdit(padre);
    m->setObjectName(nombre);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return m;
}

} // namespace

// QString::arg with two strings replaces every %1 and every %2, so the host from hostFabricante
// fills all three places in the steps that cite it.
QString TformConfigurarServidorBDActual::textoPasos() {
    const QString web = hostFabricante();
    return QStringLiteral(
               "Para que este PC sea servidor de base de datos del programa \"%1\", siga estos "
               "pasos en este orden:\n\n"
               "1. Si aún no lo tiene, descargue \"MySQL Server 4.1\" de la web del fabricante "
               "(www.mysql.com) e instálelo permitiendo las conexiones externas. En %2 encontrará "
               "manuales para instalar MySQL Server en Windows y en Linux.\n\n"
               "2. Rellene los datos de conexión en la pestaña \"Datos conexión BD\" de esta "
               "ventana: puerto, servidor, nombre de la base de datos, nombre de la tabla, "
               "usuario y contraseña.\n\n"
               "3. Cree un catálogo nuevo en MySQL Server (por ejemplo con MySQL Administrator, "
               "del mismo fabricante). La sentencia es:\n"
               "CREATE DATABASE /*!32312 IF NOT EXISTS*/ NOMBREBASEDEDATOS;\n\n"
               "4. Ejecute la sentencia de creación de la tabla desde esta ventana, en la pestaña "
               "\"Crear tabla mediante SQL\".\n\n"
               "5. Abra el puerto 3306 (o el que haya asignado a MySQL Server) en el router o "
               "cortafuegos. En %2 encontrará manuales para abrir un puerto.\n\n"
               "6. Si dispone de un servidor web con Apache, MySQL y PHP, copie el contenido de la "
               "pestaña \"Formulario obtención IP vía web (en PHP)\" en un fichero de la carpeta "
               "de inicio del servidor web: así los usuarios podrán consultar su IP con un "
               "navegador, sin este programa. En %2 encontrará manuales para montar ese servidor "
               "y ese sitio.")
        .arg(tituloAplicacion, web);
}

TformConfigurarServidorBDActual::TformConfigurarServidorBDActual(QString rutaIni, Tmd& datos,
                                                                 QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), md_(datos) {
    setObjectName(QStringLiteral("formConfigurarServidorBDActual"));
    setWindowTitle(QStringLiteral("Configurar este PC como Servidor de BD"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    paginas = new QTabWidget(this);
    paginas->setObjectName(QStringLiteral("paginas"));

    tabInfo = new QWidget(paginas);
    tabInfo->setObjectName(QStringLiteral("tabInfo"));
    txtInfo = memo(tabInfo, QStringLiteral("txtInfo"));
    txtInfo->setPlainText(textoPasos());
    (new QVBoxLayout(tabInfo))->addWidget(txtInfo);
    paginas->addTab(tabInfo, QStringLiteral("Pasos a seguir"));

    tabConexion = new QWidget(paginas);
    tabConexion->setObjectName(QStringLiteral("tabConexion"));
    RotulosConexionBD rotulos{QStringLiteral("Datos "),
                              QStringLiteral("Nombre/IP del servidor de BD"),
                              QStringLiteral("Usuario conexión BD"),
                              QStringLiteral("Contraseña conexión BD"),
                              QStringLiteral("Nombre Base de Datos"),
                              QStringLiteral("Versión y tipo protocolo"),
                              QStringLiteral("Nombre de la tabla")};
    rotulos.desplegable = false;
    conexion_ = grupoConexion(tabConexion, rotulos);
    conexion_.enlazar(*this);
    // The group is built inside tabConexion and then placed in that tab's layout through
    // conexion_.sb.
    QGroupBox* grupo = conexion_.sb;
    auto* capaConexion = new QVBoxLayout(tabConexion);
    capaConexion->addWidget(grupo);
    capaConexion->addWidget(
        aviso(tabConexion, QStringLiteral("ATENCIÓN: Las contraseñas NO SE ENCRIPTAN")));
    capaConexion->addStretch();
    paginas->addTab(tabConexion, QStringLiteral("Datos conexión BD"));

    tabSQL = new QWidget(paginas);
    tabSQL->setObjectName(QStringLiteral("tabSQL"));
    // With stretch factors 1 and 3, the creation memo takes three times the drop memo's share of
    // any extra height.
    auto* divisor = new QSplitter(Qt::Vertical, tabSQL);
    auto* arriba = new QWidget(divisor);
    auto* capaArriba = new QVBoxLayout(arriba);
    capaArriba->setContentsMargins(0, 0, 0, 0);
    capaArriba->addWidget(
        new QLabel(QStringLiteral("Consulta SQL de eliminación de la tabla:"), arriba));
    txtConsultaSQLEliminacion = memo(arriba, QStringLiteral("txtConsultaSQLEliminacion"));
    capaArriba->addWidget(txtConsultaSQLEliminacion);
    auto* abajo = new QWidget(divisor);
    auto* capaAbajo = new QVBoxLayout(abajo);
    capaAbajo->setContentsMargins(0, 0, 0, 0);
    capaAbajo->addWidget(new QLabel(QStringLiteral("Consulta SQL de creación de tabla:"), abajo));
    txtConsultaSQL = memo(abajo, QStringLiteral("txtConsultaSQL"));
    capaAbajo->addWidget(txtConsultaSQL);
    divisor->addWidget(arriba);
    divisor->addWidget(abajo);
    divisor->setStretchFactor(0, 1);
    divisor->setStretchFactor(1, 3);
    bEjecutarSQL = boton(tabSQL, QStringLiteral("bEjecutarSQL"), QStringLiteral("&Ejecutar SQL"));
    // Unchecked, Ejecutar SQL runs only the creation statement; checked, it asks before also
    // running the drop.
    opEliminar = new QCheckBox(QStringLiteral("Eliminar tabla si existe (si marca esta opción y "
                                              "la tabla existe eliminará los datos)"),
                               tabSQL);
    opEliminar->setObjectName(QStringLiteral("opEliminar"));
    auto* filaSQL = new QHBoxLayout;
    filaSQL->addWidget(bEjecutarSQL);
    filaSQL->addWidget(opEliminar, 1);
    auto* capaSQL = new QVBoxLayout(tabSQL);
    capaSQL->addWidget(divisor, 1);
    capaSQL->addLayout(filaSQL);
    paginas->addTab(tabSQL, QStringLiteral("Crear tabla mediante SQL"));

    tabFormulario = new QWidget(paginas);
    tabFormulario->setObjectName(QStringLiteral("tabFormulario"));
    auto* lFormulario = new QLabel(QStringLiteral("Copie este código a un fichero y llámelo "
                                                  "\"obteneripremota.php\" (cópielo en la carpeta "
                                                  "de inicio del Servidor Web)"),
                                   tabFormulario);
    lFormulario->setWordWrap(true);
    txtFormulario = memo(tabFormulario, QStringLiteral("txtFormulario"));
    txtFormulario->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No wrapping, so each line of the page is seen and copied exactly as it will stand in the
    // file.
    txtFormulario->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* capaFormulario = new QVBoxLayout(tabFormulario);
    capaFormulario->addWidget(lFormulario);
    capaFormulario->addWidget(txtFormulario, 1);
    paginas->addTab(tabFormulario, QStringLiteral("Formulario obtención IP vía web (en PHP)"));

    bCancelar = boton(this, QStringLiteral("bCancelar"), QStringLiteral("C&ancelar"));
    bCerrar =
        boton(this, QStringLiteral("bCerrar"), QStringLiteral("&Cerrar y guardar los cambios"));
    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(bCancelar);
    botones->addWidget(bCerrar);

    auto* columna = new QVBoxLayout(this);
    columna->addWidget(paginas, 1);
    columna->addLayout(botones);
    setFixedSize(760, 470);

    connect(bProbar, &QPushButton::clicked, this, &TformConfigurarServidorBDActual::bProbarClick);
    connect(bEjecutarSQL, &QPushButton::clicked, this,
            &TformConfigurarServidorBDActual::bEjecutarSQLClick);
    connect(bCerrar, &QPushButton::clicked, this, &TformConfigurarServidorBDActual::bCerrarClick);
    connect(bCancelar, &QPushButton::clicked, this,
            &TformConfigurarServidorBDActual::bCancelarClick);

    // FormCreate needs the memos and the connection group built above.
    FormCreate();
}

void TformConfigurarServidorBDActual::FormCreate() {
    // The initial statements go in first; the table and protocol handlers replace them later.
    txtConsultaSQLEliminacion->setPlainText(eliminacionInicial);
    txtConsultaSQL->setPlainText(creacionInicial);
    // Connected before cargar, so a table name that cargar writes into txtTabla already rewrites
    // the memos in the 4.1 form. txtProtocolo is connected after cargar, so loading a protocol
    // leaves the memos alone.
    connect(txtTabla, &QLineEdit::textChanged, this,
            &TformConfigurarServidorBDActual::txtTablaChange);

    const FicheroIni ini(rutaIni_);
    conexion_.cargar(
        ini, seccionServidorBD,
        {QStringLiteral("localhost"), QStringLiteral("root"), QStringLiteral("corvelt")});
    connect(txtProtocolo, &QComboBox::editTextChanged, this,
            &TformConfigurarServidorBDActual::txtProtocoloChange);

    // The page is built once, from the host loaded here and the database seed; later edits to the
    // server field do not rebuild it. semillaBD is also the seed the client dialog scrambles with,
    // so the page and the table compare the same bytes.
    txtFormulario->setPlainText(paginaObtenerIPRemota(txtIPServidor->text(), semillaBD(ini)));
}

// The drop statement always follows the current table name; the creation lines are joined with
// newlines into one memo text.
void TformConfigurarServidorBDActual::ponerSentencias(const QStringList& creacion) {
    txtConsultaSQLEliminacion->setPlainText(sentenciasBD::eliminacion(txtTabla->text()));
    txtConsultaSQL->setPlainText(creacion.join(QLatin1Char('\n')));
}

// A change of table name always gives the 4.1 form, whatever protocol is chosen.
void TformConfigurarServidorBDActual::txtTablaChange() {
    ponerSentencias(sentenciasBD::creacion41(txtTabla->text()));
}

// An unknown protocol only changes the label; a known one rewrites both memos for that protocol
// and the current table.
void TformConfigurarServidorBDActual::txtProtocoloChange() {
    const QString protocolo = txtProtocolo->currentText();
    lInfoProtocolo->setText(textoInfoProtocolo(protocolo));
    if (protocoloConocido(protocolo)) {
        ponerSentencias(sentenciasBD::creacion(txtTabla->text(), protocolo));
    }
}

DatosConexionBD TformConfigurarServidorBDActual::datosConexion() const {
    return conexion_.datos();
}

// accept, reject and the close button all pass through here, so no pending result reaches a dialog
// that is closing.
void TformConfigurarServidorBDActual::done(int resultado) {
    segundoPlano::cancelarEsperas(this); // a statement under way is given up, its result unused
    QDialog::done(resultado);
}

// The values are copied first and the job takes them by value, like every job in this dialog.
// Prueba carries both answers out of a single job; claveHash stays false when the table does not
// exist.
void TformConfigurarServidorBDActual::bProbarClick() {
    const DatosConexionBD datos = datosConexion();
    const QString tabla = txtTabla->text();
    soltarConexion(md_);
    struct Prueba {
        QString version;
        bool claveHash = false;
    };
    const std::optional<Prueba> prueba =
        ejecutarEnDialogo(this, bProbar, [datos, tabla](ConexionBD& bd, ConsultaBD& q) {
            conectarBD(bd, {&q}, datos);
            Prueba p;
            p.version = versionServidorBD(q);
            p.claveHash = claveHashBD(q, tabla);
            return p;
        });
    if (!prueba) {
        return; // the dialog closed during the wait
    }
    mensajes::mostrar(this, mensajes::Icono::Informacion,
                      QStringLiteral("Conexión realizada correctamente. Se ha encontrado la "
                                     "versión ") +
                          prueba->version + QStringLiteral(" de MySQL Server.") +
                          QStringLiteral("\n\n") + QStringLiteral("Ahora podrá crear la tabla ") +
                          QStringLiteral(" (en la pestaña \"Crear tabla mediante SQL\" de esta "
                                         "ventana."));
    // After a successful test the SQL tab is brought forward, as creating the table is the next
    // listed step.
    paginas->setCurrentWidget(tabSQL);
    // The hash-key offer comes only after the success message, and it uses the same values the
    // test used.
    if (prueba->claveHash) {
        ofrecerCorregirClave(datos, tabla);
    }
}

// The ALTER text is shown in the question, so the user sees exactly what will run. It runs in a
// second job that connects again, with bProbar as the busy control. Answering No, or closing the
// dialog during the wait, leaves the table as it is.
void TformConfigurarServidorBDActual::ofrecerCorregirClave(const DatosConexionBD& datos,
                                                           const QString& tabla) {
    const QString alter = sentenciasBD::corregirClaveHash(tabla);
    const auto respuesta = mensajes::mostrar(
        this, mensajes::Icono::Pregunta,
        QStringLiteral("La tabla ") + tabla +
            QStringLiteral(" tiene la clave de usuario id_usuario_ip de tipo HASH. En los "
                           "servidores actuales esa clave no sirve para buscar: cada guardado "
                           "recorre y bloquea la tabla entera, los primeros guardados de usuarios "
                           "distintos chocan entre sí (error 1213) y un clúster Galera no la "
                           "respeta.\n\n¿Desea cambiarla ahora por una clave normal? Se "
                           "ejecutará:\n\n") +
            alter,
        QMessageBox::Yes | QMessageBox::No);
    if (respuesta != QMessageBox::Yes) {
        return;
    }
    const std::optional<bool> hecho =
        ejecutarEnDialogo(this, bProbar, [datos, tabla](ConexionBD& bd, ConsultaBD& q) {
            conectarBD(bd, {&q}, datos);
            corregirClaveHashBD(q, tabla);
            return true;
        });
    if (!hecho) {
        return;
    }
    mensajes::mostrar(this, mensajes::Icono::Informacion,
                      QStringLiteral("La clave id_usuario_ip de la tabla ") + tabla +
                          QStringLiteral(" se ha cambiado correctamente."));
}

// Two jobs run here. The first only connects, so a wrong connection is reported before the drop
// question; the second connects again and runs the memos. eliminar is true only when the box is
// ticked and the answer is Yes; otherwise only the creation statement runs.
void TformConfigurarServidorBDActual::bEjecutarSQLClick() {
    const DatosConexionBD datos = datosConexion();
    soltarConexion(md_);
    // The server is reached before the question, as the question is about its table.
    const std::optional<bool> conectado =
        ejecutarEnDialogo(this, bEjecutarSQL, [datos](ConexionBD& bd, ConsultaBD& q) {
            conectarBD(bd, {&q}, datos);
            return true;
        });
    if (!conectado) {
        return; // the dialog closed during the wait
    }
    bool eliminar = false;
    if (opEliminar->isChecked()) {
        const auto respuesta = mensajes::mostrar(
            this, mensajes::Icono::Pregunta,
            QStringLiteral("¿Está seguro que desea eliminar la tabla ") + txtTabla->text() +
                QStringLiteral(" y todo su contenido (si existe)?"),
            QMessageBox::Yes | QMessageBox::No);
        eliminar = respuesta == QMessageBox::Yes;
    }
    // The memo texts are taken at this moment, including any edits the user made by hand.
    const QString eliminacion = txtConsultaSQLEliminacion->toPlainText();
    const QString creacion = txtConsultaSQL->toPlainText();
    const std::optional<bool> hecho =
        ejecutarEnDialogo(this, bEjecutarSQL,
                          [datos, eliminar, eliminacion, creacion](ConexionBD& bd, ConsultaBD& q) {
                              conectarBD(bd, {&q}, datos);
                              // The drop runs before the creation, so the creation does not meet
                              // an existing table of the same name.
                              if (eliminar) {
                                  q.ponerSQL(eliminacion);
                                  q.ExecSQL();
                              }
                              q.ponerSQL(creacion);
                              q.ExecSQL();
                              return true;
                          });
    if (!hecho) {
        return;
    }
    mensajes::mostrar(this, mensajes::Icono::Informacion,
                      QStringLiteral("La consulta de creación de tabla se ha ejecutado "
                                     "correctamente. ") +
                          QStringLiteral("\n\n") +
                          QStringLiteral("No olvide abrir (mapear/redireccionar) el puerto "
                                         "correspondiente en el router o cortafuegos."));
}

// Only the connection values are saved; the memos and the page are rebuilt each time the dialog is
// created. The ini password uses the configuration seed.
void TformConfigurarServidorBDActual::bCerrarClick() {
    FicheroIni ini(rutaIni_);
    const QString& s = seccionServidorBD;
    const std::uint32_t semilla = semillaConfiguracion(ini);
    ini.iniciarLote();
    conexion_.guardar(ini, s, semilla);
    ini.confirmarLote();
    accept();
}

void TformConfigurarServidorBDActual::bCancelarClick() {
    reject();
}
