// The floor the program's start-up is measured against: an empty Qt Widgets main window,
// built with the same compiler, flags and Qt as the program. It prints the same time stamps
// as bench_arranque's child ("marca <stage> <ns>") and ends after its first frame; with
// --quedarse it stays open until SIGTERM, for its resident memory to be read.
#include "Marcas.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

class Observador : public QObject {
public:
    Observador(QMainWindow& ventana, bool quedarse) : ventana_(ventana), quedarse_(quedarse) {}

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        if (!visto_ && objeto == &ventana_ && evento->type() == QEvent::Show) {
            visto_ = true;
            marca("mostrada", ahoraNs());
        } else if (!expuesto_ && evento->type() == QEvent::Expose &&
                   objeto == ventana_.windowHandle() && ventana_.windowHandle()->isExposed()) {
            expuesto_ = true;
            QTimer::singleShot(0, &ventana_, [this] {
                marca("pintada", ahoraNs());
                marcaCPU();
                if (!quedarse_) {
                    ventana_.close();
                }
            });
        }
        return QObject::eventFilter(objeto, evento);
    }

private:
    QMainWindow& ventana_;
    bool quedarse_;
    bool visto_ = false;
    bool expuesto_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const qint64 nsMain = ahoraNs();
    const bool quedarse = argc == 2 && std::strcmp(argv[1], "--quedarse") == 0;
    marca("main", nsMain);
    QApplication aplicacion(argc, argv);
    marca("aplicacion", ahoraNs());
    QMainWindow ventana;
    ventana.setWindowTitle(QStringLiteral("Ventana vacía"));
    ventana.setCentralWidget(new QLabel(QStringLiteral("0.0.0.0"), &ventana));
    ventana.resize(410, 158);
    marca("creada", ahoraNs());
    Observador observador(ventana, quedarse);
    aplicacion.installEventFilter(&observador);
    // SIGTERM ends the loop (QCoreApplication::quit is not async-signal-safe: poll a flag).
    static volatile std::sig_atomic_t terminar = 0;
    std::signal(SIGTERM, [](int) { terminar = 1; });
    QTimer sondeo;
    QObject::connect(&sondeo, &QTimer::timeout, &aplicacion, [] {
        if (terminar) {
            QCoreApplication::quit();
        }
    });
    if (quedarse) {
        sondeo.start(200);
    }
    ventana.show();
    return aplicacion.exec();
}
