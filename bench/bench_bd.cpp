// Cost of storing the IP in the database: the store's update path (connect, look the user up,
// update, disconnect) against a private MariaDB server on loopback, with a small table and
// with 100 000 rows, next to a bare client UPDATE on an open connection and with its own
// connection.
#include "Cifrado.h"
#include "GuardarIPBD.h"
#include "Resumen.h"
#include "ServidorMariaDB.h"
#include "UnidadModuloDatos.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mysql.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int veces = 200;

void imprimir(const char* nombre, const std::vector<double>& ms) {
    const Resumen r = resumir(ms);
    std::printf("  %-44s %8.3f ms (%.3f - %.3f)\n", nombre, r.mediana, r.minimo, r.maximo);
}

QString ipDe(int i) {
    return QStringLiteral("198.51.%1.%2").arg((i / 250) % 250).arg(i % 250 + 1);
}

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

void actualizar(MYSQL* m, int i) {
    const QByteArray q = "UPDATE ip SET IPACTUAL = '" + ipDe(i).toLatin1() +
                         "', FECHACAMBIO = NOW() WHERE USUARIO = 'ANA'";
    if (mysql_real_query(m, q.constData(), static_cast<unsigned long>(q.size())) != 0) {
        std::fprintf(stderr, "UPDATE: %s\n", mysql_error(m));
        std::exit(1);
    }
}

void medir(const ServidorMariaDB& s, const char* titulo) {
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
        if (r.tipo != ResultadoGuardadoBD::Tipo::Actualizado) {
            std::fprintf(stderr, "guardarIPEnBD: %s\n",
                         qPrintable(r.mensajeLog(d.usuario, ipDe(i))));
            std::exit(1);
        }
        reloj.restart();
        actualizar(abierta, i + 1);
        desnudo.push_back(reloj.nsecsElapsed() / 1e6);
        reloj.restart();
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
    servidor.crearTablaIP();
    servidor.sql("INSERT INTO ip (USUARIO, CONTRASENA, FECHAALTA) VALUES ('ANA', X'" +
                 cifrarBytes("secreta", semillaBDPorDefecto).toHex() + "', NOW())");
    std::printf("%d veces cada una, en turnos; mediana (mínimo - máximo)\n", veces);
    medir(servidor, "Tabla pequeña");
    servidor.sql("INSERT INTO ip (USUARIO, CONTRASENA, IPACTUAL, FECHAALTA, FECHACAMBIO) "
                 "SELECT CONCAT('U', seq), 'x', '192.0.2.1', NOW(), NOW() FROM seq_1_to_99999");
    medir(servidor, "Tabla grande");
    return 0;
}
