// Build step: draws an SVG at a given size into the raw pixels the program loads at start-up
// (32-bit premultiplied ARGB, this machine's byte order, row after row), so that the main
// window's first frame does not wait for the SVG to be parsed and drawn.
//
// Usage: pellumbra-pintar-svg ENTRADA.svg ANCHO ALTO SALIDA
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.svg WIDTH HEIGHT OUTPUT\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication aplicacion(argc, argv);
    const QString entrada = QFile::decodeName(argv[1]);
    const int ancho = QByteArray(argv[2]).toInt();
    const int alto = QByteArray(argv[3]).toInt();
    QSvgRenderer svg(entrada);
    if (!svg.isValid() || ancho <= 0 || alto <= 0) {
        std::fprintf(stderr, "%s: not a valid SVG or size\n", argv[1]);
        return 1;
    }
    QImage imagen(ancho, alto, QImage::Format_ARGB32_Premultiplied);
    imagen.fill(Qt::transparent);
    QPainter pintor(&imagen);
    svg.render(&pintor);
    pintor.end();

    QSaveFile salida(QFile::decodeName(argv[4]));
    if (!salida.open(QIODevice::WriteOnly) ||
        salida.write(reinterpret_cast<const char*>(imagen.constBits()), imagen.sizeInBytes()) !=
            imagen.sizeInBytes() ||
        !salida.commit()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[4]);
        return 1;
    }
    return 0;
}
