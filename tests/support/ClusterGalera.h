#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <optional>

// A private three-node MariaDB Galera cluster for the tests, from Debian's mariadb-server and
// galera-4: three data folders in a temporary directory, every port (client, group, state
// transfer, incremental transfer) got from the system on 127.0.0.1, the first node bootstrapped
// and the other two joining by an rsync state transfer. Short failure-detection times, so a
// node that dies or hangs is left out within a few seconds. Like ServidorMariaDB it holds the
// database "corvelt" and the user "prueba"@"127.0.0.1" (password "clave prueba"). The servers
// run as the "mysql" account (the rsync daemon of a state transfer drops root's rights), so
// their folder is that account's. Stopped, and removed, when the object goes away.
class ClusterGalera {
public:
    static constexpr int nodos = 3;

    ClusterGalera();
    ~ClusterGalera();
    ClusterGalera(const ClusterGalera&) = delete;
    ClusterGalera& operator=(const ClusterGalera&) = delete;

    bool enMarcha() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    quint16 puerto(int nodo) const { return nodos_[static_cast<size_t>(nodo)].puerto; }
    // "127.0.0.1:port" of a node, and the list of the given nodes in that order.
    QString servidor(int nodo) const;
    QString lista(const QList<int>& orden) const;
    // The node's local socket (root logs in there).
    QByteArray socket(int nodo) const;

    // Statements as root over a node's socket, latin1, in "corvelt" (see ServidorMariaDB::sql).
    // With `fallar` false a failing statement returns nullopt instead of failing the test.
    using Fila = QList<std::optional<QByteArray>>;
    QList<Fila> sql(int nodo, const QByteArray& sentencia) const;
    std::optional<QList<Fila>> sqlSinFallo(int nodo, const QByteArray& sentencia) const;
    // A status or variable value of a node ("" when it cannot say).
    QByteArray estado(int nodo, const QByteArray& variable) const;

    // Waits (polling, up to `ms`) until the node's wsrep_ready is ON and the cluster it sees
    // has `tamano` nodes.
    bool esperarListo(int nodo, int tamano, int ms = 60000) const;
    // Waits until the node's wsrep_ready is OFF (a node cut off from the group).
    bool esperarNoListo(int nodo, int ms = 60000) const;

    // Hangs a node (SIGSTOP), lets it go on (SIGCONT), kills it (SIGKILL).
    void colgar(int nodo);
    void soltar(int nodo);
    void matar(int nodo);
    bool vivo(int nodo) const;

private:
    struct Nodo {
        quint16 puerto = 0, grupo = 0, sst = 0, ist = 0;
        std::unique_ptr<QProcess> proceso;
    };
    QString ruta(int nodo, const QString& nombre) const;
    bool arrancar(int nodo, bool primero);

    QTemporaryDir dir_;
    std::array<Nodo, nodos> nodos_;
    QString error_;
};
