#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>

class QSocketNotifier;
struct nlmsghdr;

// The kernel's own reports that an address or a route changed (netlink, NETLINK_ROUTE; IPv4
// and IPv6), whatever program manages the network. The addresses and routes are known from a
// dump at the start and kept up to date by every report, so that only a real change counts: a
// lease renewed with the same address, or a router advertisement refreshing the lifetimes,
// announces again what is there and changes nothing. Linux only.
class CambiosNucleo : public QObject {
    Q_OBJECT
public:
    explicit CambiosNucleo(QObject* padre = nullptr);
    ~CambiosNucleo() override;

    // Opens the socket and asks for the current addresses and routes. False, with the reason
    // in `error`, when the kernel refuses.
    bool abrir(QString* error);
    bool abierto() const { return fd_ >= 0; }
    // The current addresses and routes have been read (until then, a report of one that is
    // already there counts as new).
    bool conocido() const { return conocido_; }
    // The socket's receive buffer; once full, the kernel drops reports (read as a change).
    bool ponerBufer(int bytes);
    // Reads the current addresses and routes again, after every report already queued:
    // conocido() is true again once both are read (what the dump does not list is forgotten).
    void releer() { pedirEstado(); }
    // The socket's port id (the kernel's replies to it carry it).
    quint32 puerto() const { return puerto_; }

signals:
    // At least one address or route changed (once per batch of reports read together), or
    // reports were lost.
    void cambio();
    // The socket failed and was closed: nothing more is followed.
    void fallo(const QString& motivo);

private:
    void leer();
    bool procesar(const char* datos, int longitud);
    bool aplicar(const nlmsghdr* m, bool delVolcado);
    void pedirEstado();
    void volcadoTerminado();
    void olvidarNoVistos(char clase);
    bool pedir(int tipo);
    void cerrar(const QString& motivo);

    int fd_ = -1;
    quint32 puerto_ = 0; // our port id: the dump's replies carry it
    QSocketNotifier* aviso_ = nullptr;
    // Dump in course: 0 none, else the request type it answers.
    int volcando_ = 0;
    quint32 secuencia_ = 0;
    bool repetir_ = false; // reports lost during a dump: dump again once it ends
    bool conocido_ = false;
    // Each dump is a new round: what it does not list is gone.
    quint32 vuelta_ = 0;
    struct Visto {
        QByteArray contenido; // what a change of it would alter
        quint32 vuelta = 0;   // the round that last saw it
    };
    // What identifies each address or route -> as last seen.
    std::map<QByteArray, Visto> vistos_;
};
