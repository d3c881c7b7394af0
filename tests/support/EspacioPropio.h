#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Runs the current test function again in a child process of the same test program, inside a
// private mount namespace (`unshare -m`) where system files are replaced by bind mounts of the
// given contents: a resolv.conf naming a local name server, an /etc/hosts with names of our
// own. Nothing outside the child sees them. Needs the right to create mount namespaces (root,
// as on the build machines and in CI).
//
//   if (!soporte::enEspacioPropio()) {
//       const auto r = soporte::ejecutarEnEspacioPropio({{"/etc/resolv.conf", "..."}});
//       if (r.rechazado) QSKIP(qPrintable(r.motivo));
//       QVERIFY2(r.codigo == 0, r.salida.constData());
//       return;
//   }
//   ... the test proper, run in the child ...
namespace soporte {

// True in the child started by ejecutarEnEspacioPropio.
bool enEspacioPropio();

struct ResultadoEspacio {
    bool rechazado = false; // no namespace here; motivo says why
    QString motivo;
    int codigo = -1;   // the child's exit code (0: the test function passed)
    QByteArray salida; // the child's output
};

// `ficheros`: system path -> content that replaces it in the child.
ResultadoEspacio ejecutarEnEspacioPropio(const QMap<QString, QByteArray>& ficheros);

// The same in a private network namespace (`unshare -n`): only a loopback interface, brought
// up, after which the shell commands `preparacion` run (for instance `ip -6 route add local
// fd00::/64 dev lo`, which makes every address of the /64 this host's own). The child's
// traffic never leaves it. Needs root.
ResultadoEspacio ejecutarEnRedPropia(const QString& preparacion);

} // namespace soporte
