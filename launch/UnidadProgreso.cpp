#include "UnidadProgreso.h"

#include <QLabel>
#include <QVBoxLayout>

TformProgreso::TformProgreso(QWidget* padre)
    : QDialog(padre, Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("formProgreso"));
    setWindowTitle(QStringLiteral("Progeso de la ejecución"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* columna = new QVBoxLayout(this);
    lInfo = new QLabel(this);
    lInfo->setObjectName(QStringLiteral("lInfo"));
    lInfo->setWordWrap(true);
    lInfo->setMinimumSize(360, 60);
    lInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    columna->addWidget(lInfo);
}

void TformProgreso::ponerTexto(const QString& texto) {
    lInfo->setText(texto);
    lInfo->repaint();
}

QString TformProgreso::texto() const {
    return lInfo->text();
}
