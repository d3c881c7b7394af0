#include "ControlesBD.h"

#include "Constantes.h"
#include "Mensajes.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace controlesBD {

QString servidorPorDefecto() {
    return QStringLiteral("bd.") + hostFabricante();
}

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

QPushButton* boton(QWidget* padre, const QString& nombre, const QString& texto) {
    auto* b = new QPushButton(texto, padre);
    b->setObjectName(nombre);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    return b;
}

void probarConexion(Tmd& m, const DatosConexionBD& datos, QComboBox* txtTabla, QWidget* padre,
                    const QString& mensaje) {
    CursorOcupado cursor;
    conectarBD(m.bd, {&m.tcConsulta}, datos);
    cursor.restaurar();
    mensajes::mostrar(padre, mensajes::Icono::Informacion, mensaje);
    const QString escrito = txtTabla->currentText();
    txtTabla->clear();
    txtTabla->addItems(listarTablas(m.tcConsultaCreacion));
    txtTabla->setEditText(escrito);
}

CursorOcupado::CursorOcupado() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

CursorOcupado::~CursorOcupado() {
    restaurar();
}

void CursorOcupado::restaurar() {
    if (activo_) {
        activo_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

} // namespace controlesBD
