#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A private X display for the tests that need the xcb platform's real behaviour (its key
// scheme, a window manager, a tray): Xvfb on a free display number, openbox as the window
// manager, and on demand trayer as the tray host. Everything is stopped when this goes away.
//
// The xcb platform must be chosen before the application object exists, so a test program
// starts the display in main(), then sets QT_QPA_PLATFORM and DISPLAY (usar()), then creates
// its application.
class PantallaX {
public:
    PantallaX() = default;
    ~PantallaX();
    PantallaX(const PantallaX&) = delete;
    PantallaX& operator=(const PantallaX&) = delete;

    // Starts Xvfb and openbox. False, with error() saying why, when Xvfb is not installed or
    // does not start.
    bool iniciar();
    bool enMarcha() const { return xvfb_ > 0; }
    const QString& error() const { return error_; }
    // ":<n>"
    QByteArray display() const { return display_; }
    // Sets DISPLAY and QT_QPA_PLATFORM=xcb for this process and its children.
    void usar() const;

    // The tray host; the application sees the tray appear or go a moment later.
    bool iniciarBandeja();
    void pararBandeja();

private:
    pid_t lanzar(const char* programa, const QList<QByteArray>& argumentos) const;
    static void parar(pid_t& pid);

    pid_t xvfb_ = 0;
    pid_t openbox_ = 0;
    pid_t trayer_ = 0;
    QByteArray display_;
    QString error_;
};

// Runs an X tool (xdotool, xprop...) on the display of DISPLAY and gives its standard output's
// lines; empty when it fails or takes more than 5 s.
QStringList herramientaX(const QString& programa, const QStringList& argumentos);

// The visible windows of process `pid` (xdotool's ids).
QStringList ventanasVisibles(qint64 pid);
