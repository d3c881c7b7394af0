/*
 * Builds the widgets shared by the database connection dialogs and carries their values to and
 * from an ini section. grupoConexion lays out one group box of server, port, user, password,
 * database, protocol and table fields with a "Probar" button; GrupoConexionBD then reads those
 * fields as DatosConexionBD, fills them from an ini section with defaults, and writes the same
 * keys back. probarConexion drops the current connection, connects and lists tables on a worker,
 * and on success hands the open connection to `m.bd` and refills the table list. CursorOcupado and
 * BotonEnEspera are scope guards for the wait cursor and a button disabled while waiting.
 */
#include "ControlesBD.h"

#include "Configuracion.h"
#include "Constantes.h"
#include "FicheroIni.h"
#include "Mensajes.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace controlesBD {

QString servidorPorDefecto() {
    return QStringLiteral("bd.") + hostFabricante();
}

// Editable with NoInsert: a protocol name outside the list can be typed and is kept as edit text,
// but Enter never adds it to the items, so the list stays the names from protocolosBD().
QComboBox* cajaProtocolo(QWidget* padre) {
    auto* c = new QComboBox(padre);
    c->setObjectName(QStringLiteral("txtProtocolo"));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(protocolosBD());
    return c;
}

QLabel* etiquetaInfo(QWidget* padre, const QString& nombre) {
    auto* l = new QLabel(padre);
    l->setObjectName(nombre);
    l->setStyleSheet(QStringLiteral("color: #8b0000;"));
    return l;
}

// Same NoInsert rule: a typed table name stays as edit text only. The items come from
// probarConexion's listing.
QComboBox* cajaTabla(QWidget* padre) {
    auto* c = new QComboBox(padre);
    c->setObjectName(QStringLiteral("txtTabla"));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setToolTip(
        QStringLiteral("Pulse en \"Probar\" para mostrar todas las tablas (en este desplegable)"));
    return c;
}

QLabel* aviso(QWidget* padre, const QString& texto) {
    auto* l = new QLabel(texto, padre);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #8b0000; font-weight: bold; border: 1px solid #8b0000;"
                                    " padding: 2px;"));
    return l;
}

// setAutoDefault(false) keeps Enter in a line edit of the dialog from pressing this button.
QPushButton* boton(QWidget* padre, const QString& nombre, const QString& texto) {
    auto* b = new QPushButton(texto, padre);
    b->setObjectName(nombre);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    return b;
}

void probarConexion(Tmd& m, const DatosConexionBD& datos, QComboBox* txtTabla, QWidget* padre,
                    QWidget* boton, const QString& mensaje) {
    struct Prueba {
        std::shared_ptr<ConexionBD> abierta;
        QStringList tablas;
    };
    // Both queries and `m.bd` are released before the test. If the dialog closes first, `m` is
    // left disconnected rather than on its old connection.
    soltarConexion(m);
    // The connection and the listing in one call on the worker; the listing is shown after the
    // message, and the open connection passes to `m.bd` once the worker is done with it.
    const std::optional<Prueba> hecho =
        ejecutarEnDialogo(padre, boton, [datos](ConexionBD&, ConsultaBD&) {
            // The lambda ignores the connection and query it is given and opens its own in a
            // shared_ptr, so the open handle outlives the worker's call and can be adopted here.
            // `datos` is captured by copy.
            Prueba p{std::make_shared<ConexionBD>(), {}};
            ConsultaBD consulta(p.abierta.get());
            conectarBD(*p.abierta, {&consulta}, datos);
            p.tablas = listarTablas(consulta);
            return p;
        });
    if (!hecho) {
        return; // the dialog closed meanwhile
    }
    // adoptar moves the handle into `m.bd` and leaves `hecho->abierta` disconnected, so the
    // shared_ptr then frees an empty connection.
    m.bd.adoptar(*hecho->abierta);
    mensajes::mostrar(padre, mensajes::Icono::Informacion, mensaje);
    // On an editable combo, clear() empties the edit text and addItems() then shows the first
    // table. Saving and restoring the text keeps the name the user typed.
    const QString escrito = txtTabla->currentText();
    txtTabla->clear();
    txtTabla->addItems(hecho->tablas);
    txtTabla->setEditText(escrito);
}

CursorOcupado::CursorOcupado() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

CursorOcupado::~CursorOcupado() {
    restaurar();
}

// activo_ is cleared before restoring, so an explicit restaurar() followed by the destructor pops
// the override cursor once, not twice.
void CursorOcupado::restaurar() {
    if (activo_) {
        activo_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

// Six grid rows of label and field. Port sits in column 3 of row 0, and the test button in column
// 3 of the table row. Column 1 takes the extra width.
GrupoConexionBD grupoConexion(QWidget* padre, const RotulosConexionBD& rotulos) {
    GrupoConexionBD g;
    g.sb = new QGroupBox(rotulos.titulo, padre);
    QGroupBox* sb = g.sb;
    sb->setObjectName(QStringLiteral("sb"));
    const auto caja = [sb](const char* nombre) {
        auto* e = new QLineEdit(sb);
        e->setObjectName(QString::fromLatin1(nombre));
        return e;
    };
    g.txtIPServidor = caja("txtIPServidor");
    g.txtPuerto = caja("txtPuerto");
    g.txtUsuario = caja("txtUsuario");
    g.txtContrasena = caja("txtContrasena");
    g.txtContrasena->setEchoMode(QLineEdit::Password);
    g.txtBD = caja("txtBD");
    g.txtProtocolo = cajaProtocolo(sb);
    g.lInfoProtocolo = etiquetaInfo(sb, QStringLiteral("lInfoProtocolo"));
    QWidget* tabla = nullptr;
    // Exactly one of txtTabla and txtTablaTexto is set here; tabla() and cargar() choose between
    // them by testing txtTabla.
    if (rotulos.desplegable) {
        g.txtTabla = cajaTabla(sb);
        tabla = g.txtTabla;
    } else {
        g.txtTablaTexto = caja("txtTabla");
        tabla = g.txtTablaTexto;
    }
    g.bProbar = boton(sb, QStringLiteral("bProbar"), QStringLiteral("&Probar"));
    auto* rejilla = new QGridLayout(sb);
    if (rotulos.desplegable) {
        rejilla->setVerticalSpacing(2);
    }
    rejilla->addWidget(new QLabel(rotulos.servidor, sb), 0, 0);
    rejilla->addWidget(g.txtIPServidor, 0, 1);
    rejilla->addWidget(new QLabel(QStringLiteral("Puerto"), sb), 0, 2);
    rejilla->addWidget(g.txtPuerto, 0, 3);
    rejilla->addWidget(new QLabel(rotulos.usuario, sb), 1, 0);
    rejilla->addWidget(g.txtUsuario, 1, 1, 1, 3);
    rejilla->addWidget(new QLabel(rotulos.contrasena, sb), 2, 0);
    rejilla->addWidget(g.txtContrasena, 2, 1, 1, 3);
    rejilla->addWidget(new QLabel(rotulos.baseDatos, sb), 3, 0);
    rejilla->addWidget(g.txtBD, 3, 1, 1, 3);
    rejilla->addWidget(new QLabel(rotulos.protocolo, sb), 4, 0);
    rejilla->addWidget(g.txtProtocolo, 4, 1);
    rejilla->addWidget(g.lInfoProtocolo, 4, 2, 1, 2);
    rejilla->addWidget(new QLabel(rotulos.tabla, sb), 5, 0);
    rejilla->addWidget(tabla, 5, 1);
    rejilla->addWidget(g.bProbar, 5, 3);
    rejilla->setColumnStretch(1, 1);
    g.txtPuerto->setMaximumWidth(70);
    // The drop-down variant starts hidden; the caller must show the group.
    if (rotulos.desplegable) {
        sb->setVisible(false);
    }
    return g;
}

QString GrupoConexionBD::tabla() const {
    return txtTabla ? txtTabla->currentText() : txtTablaTexto->text();
}

DatosConexionBD GrupoConexionBD::datos() const {
    return DatosConexionBD{
        txtProtocolo->currentText(), txtIPServidor->text(), txtPuerto->text(), txtBD->text(),
        txtUsuario->text(),          txtContrasena->text(), seguridad};
}

// Defaults: port "3306", table "ip", protocol "mysql-4.1"; server, user and database come from
// `porDefecto`. The password is decrypted with the seed derived from this ini, while guardar()
// takes its seed from the caller.
void GrupoConexionBD::cargar(const FicheroIni& ini, const QString& seccion,
                             const ConexionPorDefecto& porDefecto) {
    const QString& s = seccion;
    // The security settings are read with the ini file's folder passed as the base path.
    seguridad = leerSeguridadBD(ini, s, QFileInfo(ini.ruta()).absolutePath());
    txtIPServidor->setText(ini.leerTexto(s, QStringLiteral("Servidor"), porDefecto.servidor));
    txtPuerto->setText(ini.leerTexto(s, QStringLiteral("Puerto"), QStringLiteral("3306")));
    txtUsuario->setText(ini.leerTexto(s, QStringLiteral("Usuario conexión"), porDefecto.usuario));
    txtContrasena->setText(
        ini.leerCifrado(s, QStringLiteral("Contraseña conexión"), semillaConfiguracion(ini)));
    txtBD->setText(ini.leerTexto(s, QStringLiteral("BD"), porDefecto.baseDatos));
    const QString t = ini.leerTexto(s, QStringLiteral("Tabla"), QStringLiteral("ip"));
    if (txtTabla) {
        txtTabla->setEditText(t);
    } else {
        txtTablaTexto->setText(t);
    }
    // setEditText rather than picking an item, so a saved name that is not one of the four still
    // shows.
    txtProtocolo->setEditText(
        ini.leerTexto(s, QStringLiteral("Protocolo"), QStringLiteral("mysql-4.1")));
}

// Writes the same keys cargar() reads, so a save followed by a load restores every field.
void GrupoConexionBD::guardar(FicheroIni& ini, const QString& seccion,
                              std::uint32_t semilla) const {
    const QString& s = seccion;
    ini.escribirTexto(s, QStringLiteral("Servidor"), txtIPServidor->text());
    ini.escribirTexto(s, QStringLiteral("Puerto"), txtPuerto->text());
    ini.escribirTexto(s, QStringLiteral("Usuario conexión"), txtUsuario->text());
    ini.escribirCifrado(s, QStringLiteral("Contraseña conexión"), txtContrasena->text(), semilla);
    ini.escribirTexto(s, QStringLiteral("BD"), txtBD->text());
    ini.escribirTexto(s, QStringLiteral("Tabla"), tabla());
    ini.escribirTexto(s, QStringLiteral("Protocolo"), txtProtocolo->currentText());
}

// Opciones sits on the left, a stretch pushes Cancelar and Guardar to the right. The row has no
// parent and must be added to a layout by the caller.
BotonesDialogoBD botonesDialogo(QWidget* padre) {
    BotonesDialogoBD b;
    b.bCancelar = boton(padre, QStringLiteral("bCancelar"), QStringLiteral("&Cancelar"));
    b.bGuardar = boton(padre, QStringLiteral("bGuardar"), QStringLiteral("C&errar y guardar"));
    b.bOpciones = boton(padre, QStringLiteral("bOpciones"), QStringLiteral("&Opciones >>"));
    b.fila = new QHBoxLayout;
    b.fila->addWidget(b.bOpciones);
    b.fila->addStretch();
    b.fila->addWidget(b.bCancelar);
    b.fila->addWidget(b.bGuardar);
    return b;
}

// The queries' rows are dropped before the connection is closed.
void soltarConexion(Tmd& m) {
    m.tcConsulta.Close();
    m.tcConsultaCreacion.Close();
    m.bd.desconectar();
}

// The prior enabled state is remembered so the destructor re-enables only a button that was
// enabled; a null button is ignored.
BotonEnEspera::BotonEnEspera(QWidget* boton) : boton_(boton) {
    if (boton_) {
        estaba_ = boton_->isEnabled();
        boton_->setEnabled(false);
    }
}

BotonEnEspera::~BotonEnEspera() {
    if (boton_ && estaba_) {
        boton_->setEnabled(true);
    }
}

} // namespace controlesBD
