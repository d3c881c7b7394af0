#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

typedef struct st_mysql MYSQL;

// A private MariaDB server for the tests: Debian's mariadbd on a data folder of its own in a
// temporary directory, listening on a free port of 127.0.0.1 only. It holds the database
// "corvelt" and the user "prueba"@"127.0.0.1" (password "clave prueba") with every right on
// it. Stopped, and its folder removed, when the object goes away. Needs root (as the tests and
// CI run), because the server and its socket-authenticated root account run as root.
class ServidorMariaDB {
public:
    ServidorMariaDB() : ServidorMariaDB(QStringList()) {}
    // With more options for mariadbd (TLS certificates, require_secure_transport...).
    explicit ServidorMariaDB(QStringList opciones);
    ~ServidorMariaDB();
    ServidorMariaDB(const ServidorMariaDB&) = delete;
    ServidorMariaDB& operator=(const ServidorMariaDB&) = delete;

    // True while the server runs; when it did not start, error() says why.
    bool enMarcha() const;
    const QString& error() const { return error_; }

    quint16 puerto() const { return puerto_; }
    QString puertoTexto() const { return QString::number(puerto_); }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    static QString baseDatos() { return QStringLiteral("corvelt"); }
    static QString usuario() { return QStringLiteral("prueba"); }
    static QString contrasena() { return QStringLiteral("clave prueba"); }

    // Stops the server (the data stay) and starts it again on the same port.
    void parar();
    bool arrancar();

    // Runs statements as the server's root over its socket, in the database "corvelt", with
    // a latin1 connection (or `juego`). Returns the rows of the last statement (each value nullopt
    // for NULL); a failing statement makes the running test fail and returns no rows.
    using Fila = QList<std::optional<QByteArray>>;
    QList<Fila> sql(const QByteArray& sentencia, const char* juego = "latin1") const;
    // The rows of the statement just run on `m` (none when it gave no result).
    static QList<Fila> filasDe(MYSQL* m);

    // The ip table made with the program's own 4.1 creation text (dropped first when present),
    // in the given charset.
    void crearTablaIP(const QString& tabla = QStringLiteral("ip"),
                      const QByteArray& juego = "latin1") const;
    // The table as the program's earlier creation text made it, its user key TYPE HASH.
    void crearTablaIPAntigua(const QString& tabla = QStringLiteral("ip")) const;
    // That creation text.
    static QByteArray creacionTablaIP(const QString& tabla = QStringLiteral("ip"),
                                      const QByteArray& juego = "latin1");

    // A user row as the program writes it: the name in capitals, the password scrambled under
    // the default database seed; a column left unset is NULL. Text is latin1.
    struct UsuarioIP {
        QByteArray usuario;
        QByteArray contrasena;
        std::optional<QByteArray> ip;
        std::optional<QByteArray> fechaCambio; // "yyyy-MM-dd HH:mm:ss"
        std::optional<QByteArray> nombre;
    };
    void insertarUsuario(const UsuarioIP& u, const QString& tabla = QStringLiteral("ip")) const;
    // The look-up tests' two users: "ANA" (password "secreta", 192.0.2.9 changed at
    // 2026-03-05 07:08:09, "Ana López") and "LUIS" (password "otra", nothing else).
    void insertarUsuariosConsulta(const QString& tabla = QStringLiteral("ip")) const;

private:
    QTemporaryDir dir_;
    QProcess proceso_;
    quint16 puerto_ = 0;
    QStringList opciones_;
    QString error_;
};
