// Cost of storing the IP in the database: the store's update path (connect, look the user up,
// update, disconnect) against a private MariaDB server on loopback, with a small table and
// with 100 000 rows, next to a bare client UPDATE on an open connection and with its own
// connection; the table made with the program's creation text, and for comparison with the
// old one (user key TYPE HASH). Then a burst of 1 000 first stores of new users, 100 at a
// time, against the server and against a three-node Galera cluster: failures and p99.
#include "Cifrado.h"
#include "ClusterGalera.h"
#include "GuardarIPBD.h"
#include "Resumen.h"
#include "ServidorMariaDB.h"
#include "UnidadModuloDatos.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mysql.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int veces = 200;

// Prints the median of the runs, then their minimum and maximum in brackets, all in milliseconds
// as `resumir` gives them.
void imprimir(const char* nombre, const std::vector<double>& ms) {
    const Resumen r = resumir(ms);
    std::printf("  %-44s %8.3f ms (%.3f - %.3f)\n", nombre, r.mediana, r.minimo, r.maximo);
}

QString ipDe(int i) {
    return QStringLiteral("198.51.%1.%2").arg((i / 250) % 250).arg(i % 250 + 1);
}

// Exits the whole process on any connection error, so callers never see a null handle; the caller
// must close the handle with `mysql_close`.
MYSQL* conectar(const ServidorMariaDB& s) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    if (!mysql_real_connect(m, "127.0.0.1", "prueba", "clave prueba", "corvelt", s.puerto(),
                            nullptr, 0)) {
        std::fprintf(stderr, "conexión: %s\n", mysql_error(m));
        std::exit(1);
    }
    return m;
}

// Changes only the row of user 'ANA', which `preparar` inserts; any query error ends the process.
void actualizar(MYSQL* m, int i) {
    const QByteArray q = "UPDATE ip SET IPACTUAL = '" + ipDe(i).toLatin1() +
                         "', FECHACAMBIO = NOW() WHERE USUARIO = 'ANA'";
    if (mysql_real_query(m, q.constData(), static_cast<unsigned long>(q.size())) != 0) {
        std::fprintf(stderr, "UPDATE: %s\n", mysql_error(m));
        std::exit(1);
    }
}

// `total` first stores of new users, `aLaVez` threads at once, each through the host list that
// `servidores(hilo)` gives. Prints the failures (with the first message) and the latencies.
void rafaga(const char* titulo, const std::function<QString(int)>& servidores, quint16 puerto,
            const QString& prefijo, int total = 1000, int aLaVez = 100) {
    // Sized up front so that each thread writes only the slot of the index it claimed, with no
    // lock; `siguiente++` hands out each index exactly once.
    std::vector<double> ms(static_cast<size_t>(total));
    std::atomic<int> siguiente{0}, fallos{0}, reintentadas{0};
    // Guards only `primero`; the counters are atomic.
    std::mutex m;
    QString primero;
    QElapsedTimer todo;
    todo.start();
    std::vector<std::thread> hilos;
    for (int h = 0; h < aLaVez; ++h) {
        // Everything is captured by reference except `h`, which is copied so that each thread asks
        // `servidores` for its own host list.
        hilos.emplace_back([&, h] {
            // Each thread has its own `Tmd` and its own store data, so no database connection is
            // shared between threads.
            Tmd md;
            DatosGuardadoBD d;
            d.conexion = DatosConexionBD{QStringLiteral("mysql-4.1"),
                                         servidores(h),
                                         QString::number(puerto),
                                         ServidorMariaDB::baseDatos(),
                                         ServidorMariaDB::usuario(),
                                         ServidorMariaDB::contrasena(),
                                         {}};
            d.tabla = QStringLiteral("ip");
            d.contrasena = QStringLiteral("secreta");
            d.semilla = semillaBDPorDefecto;
            // Threads take indices until `total` is reached; with 1000 stores and 100 threads that
            // is about ten each, though the split need not be even.
            for (int i; (i = siguiente++) < total;) {
                d.usuario = prefijo + QString::number(i);
                QElapsedTimer reloj;
                reloj.start();
                const ResultadoGuardadoBD r = guardarIPEnBD(md.bd, md.tcConsulta, d, ipDe(i));
                ms[static_cast<size_t>(i)] = reloj.nsecsElapsed() / 1e6;
                // A store that needed retries but succeeded counts here and not among the
                // failures.
                if (!r.reintentos.isEmpty()) {
                    ++reintentadas;
                }
                if (r.fallo()) {
                    ++fallos;
                    const std::lock_guard<std::mutex> l(m);
                    if (primero.isEmpty()) {
                        primero = r.mensaje;
                    }
                }
            }
        });
    }
    for (std::thread& t : hilos) {
        t.join();
    }
    const double total_ms = todo.nsecsElapsed() / 1e6;
    std::vector<double> orden = ms;
    // With 1000 runs, the median is sorted index 500 and p99 is index 990.
    std::sort(orden.begin(), orden.end());
    std::printf("  %-44s %4d fallos, %4d con reintento; mediana %.2f ms, p99 %.2f ms, máx %.2f ms; "
                "%.0f guardados/s\n",
                titulo, fallos.load(), reintentadas.load(), orden[orden.size() / 2],
                orden[orden.size() * 99 / 100], orden.back(), total * 1000.0 / total_ms);
    if (!primero.isEmpty()) {
        std::printf("    primer fallo: %s\n", qPrintable(primero.left(200)));
    }
}

void medir(const ServidorMariaDB& s, const char* titulo) {
    // The row count only labels the heading; an empty result prints "?".
    const auto filas = s.sql("SELECT COUNT(*) FROM ip");
    std::printf("%s (%s filas)\n", titulo, filas.value(0).value(0).value_or("?").constData());
    Tmd md;
    DatosGuardadoBD d;
    d.conexion = DatosConexionBD{QStringLiteral("mysql-4.1"),
                                 ServidorMariaDB::host(),
                                 s.puertoTexto(),
                                 ServidorMariaDB::baseDatos(),
                                 ServidorMariaDB::usuario(),
                                 ServidorMariaDB::contrasena(),
                                 {}};
    d.tabla = QStringLiteral("ip");
    d.usuario = QStringLiteral("ana");
    d.contrasena = QStringLiteral("secreta");
    d.semilla = semillaBDPorDefecto;

    std::vector<double> guardar, desnudo, desnudoConConexion;
    MYSQL* abierta = conectar(s);
    QElapsedTimer reloj;
    for (int i = 0; i < veces; ++i) {
        // In turns, so a change of load reaches the three alike.
        reloj.start();
        const ResultadoGuardadoBD r = guardarIPEnBD(md.bd, md.tcConsulta, d, ipDe(i));
        guardar.push_back(reloj.nsecsElapsed() / 1e6);
        // The 'ANA' row already exists, so any result other than an update is treated as an error
        // and stops the run.
        if (r.tipo != ResultadoGuardadoBD::Tipo::Actualizado) {
            std::fprintf(stderr, "guardarIPEnBD: %s\n",
                         qPrintable(r.mensajeLog(d.usuario, ipDe(i))));
            std::exit(1);
        }
        reloj.restart();
        // The three updates in one turn write consecutive addresses. For i=0 they write .1, .2 and
        // .3, then the next store writes .2. Each statement therefore sets a value different from
        // the one left by the statement before it.
        actualizar(abierta, i + 1);
        desnudo.push_back(reloj.nsecsElapsed() / 1e6);
        reloj.restart();
        // This timing covers the connect, the UPDATE and the close.
        MYSQL* propia = conectar(s);
        actualizar(propia, i + 2);
        mysql_close(propia);
        desnudoConConexion.push_back(reloj.nsecsElapsed() / 1e6);
    }
    mysql_close(abierta);
    imprimir("guardarIPEnBD (actualización)", guardar);
    imprimir("UPDATE desnudo, conexión abierta", desnudo);
    imprimir("UPDATE desnudo, conectar + UPDATE + cerrar", desnudoConConexion);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServidorMariaDB servidor;
    if (!servidor.enMarcha()) {
        std::fprintf(stderr, "MariaDB: %s\n", qPrintable(servidor.error()));
        return 1;
    }
    // Recreates the table in the new or the old form and inserts 'ANA' with its password encrypted
    // under the same seed that the store is given. The encrypted password is written as a hex
    // literal.
    const auto preparar = [&](bool antigua) {
        if (antigua) {
            servidor.crearTablaIPAntigua();
        } else {
            servidor.crearTablaIP();
        }
        servidor.sql("INSERT INTO ip (USUARIO, CONTRASENA, FECHAALTA) VALUES ('ANA', X'" +
                     cifrarBytes("secreta", semillaBDPorDefecto).toHex() + "', NOW())");
    };
    // Adds 99 999 rows U1 to U99999 from the sequence table, so the large table holds 100 000 rows
    // with 'ANA'.
    const QByteArray masFilas =
        "INSERT INTO ip (USUARIO, CONTRASENA, IPACTUAL, FECHAALTA, FECHACAMBIO) "
        "SELECT CONCAT('U', seq), 'x', '192.0.2.1', NOW(), NOW() FROM seq_1_to_99999";
    std::printf("%d veces cada una, en turnos; mediana (mínimo - máximo)\n", veces);
    // Each table form is measured small first, then again after `masFilas` has grown the same
    // table.
    preparar(false);
    medir(servidor, "Tabla pequeña, texto de creación del programa");
    servidor.sql(masFilas);
    medir(servidor, "Tabla grande, texto de creación del programa");
    preparar(true);
    medir(servidor, "Tabla pequeña, clave TYPE HASH antigua");
    servidor.sql(masFilas);
    medir(servidor, "Tabla grande, clave TYPE HASH antigua");

    std::printf("Ráfaga de 1000 primeros guardados, 100 a la vez\n");
    // Every thread gets the single loopback server.
    const auto uno = [](int) { return ServidorMariaDB::host(); };
    // Each burst starts from a freshly made table; the prefixes n, a and g keep user names apart
    // between bursts.
    servidor.crearTablaIP();
    rafaga("un servidor, texto del programa", uno, servidor.puerto(), QStringLiteral("n"));
    servidor.crearTablaIPAntigua();
    rafaga("un servidor, clave TYPE HASH antigua", uno, servidor.puerto(), QStringLiteral("a"));
    // The single server is stopped before the cluster is started.
    servidor.parar();

    QElapsedTimer arranque;
    arranque.start();
    ClusterGalera cluster;
    if (!cluster.enMarcha()) {
        std::fprintf(stderr, "Galera: %s\n", qPrintable(cluster.error()));
        return 1;
    }
    std::printf("Clúster Galera de 3 nodos en marcha en %.1f s\n", arranque.elapsed() / 1000.0);
    // The table is created through node 0 only.
    cluster.sql(0, ServidorMariaDB::creacionTablaIP());
    // Each thread starts its list on a node of its own, so the stores spread over the three.
    const auto repartida = [&](int h) {
        QList<int> orden;
        for (int k = 0; k < ClusterGalera::nodos; ++k) {
            orden << (h + k) % ClusterGalera::nodos;
        }
        return cluster.lista(orden);
    };
    // The cluster's nodes are reached on port 3306, not on the single server's port.
    rafaga("clúster, texto del programa", repartida, 3306, QStringLiteral("g"));
    return 0;
}
