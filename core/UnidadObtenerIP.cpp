#include "UnidadObtenerIP.h"

#include "Configuracion.h"
#include "Constantes.h"
#include "FicheroIni.h"
#include "Texto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString claveWeb = QStringLiteral("Web");
const QString claveTexto = QStringLiteral("Texto a buscar");

// True when the code page has a byte for the character ('?' stands for the ones it lacks).
bool cabeEnAnsi(QChar c) {
    return c == QLatin1Char('?') || texto::aAnsi(QString(c)) != QByteArrayLiteral("?");
}

} // namespace

QValidator::State ValidadorAnsi::validate(QString& entrada, int& posicion) const {
    QString limpio;
    limpio.reserve(entrada.size());
    int nuevaPosicion = posicion;
    for (int i = 0; i < entrada.size(); ++i) {
        if (cabeEnAnsi(entrada.at(i))) {
            limpio.append(entrada.at(i));
        } else if (i < posicion) {
            --nuevaPosicion;
        }
    }
    entrada = limpio;
    posicion = nuevaPosicion;
    return Acceptable;
}

TformObtenerIP::TformObtenerIP(QString rutaIni, QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)) {
    setObjectName(QStringLiteral("formObtenerIP"));
    setWindowTitle(QStringLiteral("Configuración para obtención de la IP pública"));

    lWeb = new QLabel(QStringLiteral("Obtener IP desde la web"), this);
    lWeb->setObjectName(QStringLiteral("lWeb"));
    txtWeb = new QLineEdit(this);
    txtWeb->setObjectName(QStringLiteral("txtWeb"));
    lWeb->setBuddy(txtWeb);
    lNotaWeb = new QLabel(QStringLiteral("La aplicación descargará esta página web y obtendrá la "
                                         "IP pública de la misma"),
                          this);
    lNotaWeb->setObjectName(QStringLiteral("lNotaWeb"));
    lNotaWeb->setWordWrap(true);

    lTexto = new QLabel(QStringLiteral("Texto a buscar"), this);
    lTexto->setObjectName(QStringLiteral("lTexto"));
    txtTexto = new QLineEdit(this);
    txtTexto->setObjectName(QStringLiteral("txtTexto"));
    txtTexto->setValidator(new ValidadorAnsi(txtTexto));
    lTexto->setBuddy(txtTexto);
    lNotaTexto = new QLabel(
        QStringLiteral("Texto que haya delante de la dirección IP pública, este será el texto que "
                       "busque la aplicación, a partir del cual obtendrá la IP"),
        this);
    lNotaTexto->setObjectName(QStringLiteral("lNotaTexto"));
    lNotaTexto->setWordWrap(true);

    // Enter in a box does not close the dialog; Esc cancels (QDialog's own handling).
    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    bCancelar->setAutoDefault(false);
    bAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    bAceptar->setObjectName(QStringLiteral("bAceptar"));
    bAceptar->setAutoDefault(false);
    connect(bCancelar, &QPushButton::clicked, this, &TformObtenerIP::bCancelarClick);
    connect(bAceptar, &QPushButton::clicked, this, &TformObtenerIP::bAceptarClick);

    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(bCancelar);
    botones->addWidget(bAceptar);

    auto* columna = new QVBoxLayout(this);
    columna->addWidget(lWeb);
    columna->addWidget(txtWeb);
    columna->addWidget(lNotaWeb);
    columna->addSpacing(8);
    columna->addWidget(lTexto);
    columna->addWidget(txtTexto);
    columna->addWidget(lNotaTexto);
    columna->addSpacing(8);
    columna->addLayout(botones);
    resize(460, sizeHint().height());

    const FicheroIni ini(rutaIni_);
    txtWeb->setText(ini.leerTexto(seccion::obtenerIP, claveWeb, paginaIPPorDefecto()));
    txtTexto->setText(
        sinGuarda(ini.leerTexto(seccion::obtenerIP, claveTexto, conGuarda(textoIPPorDefecto()))));
    txtWeb->setFocus();
}

void TformObtenerIP::bAceptarClick() {
    FicheroIni ini(rutaIni_);
    ini.escribirTexto(seccion::obtenerIP, claveWeb, txtWeb->text());
    ini.escribirTexto(seccion::obtenerIP, claveTexto, conGuarda(txtTexto->text()));
    accept();
}

void TformObtenerIP::bCancelarClick() {
    reject();
}
