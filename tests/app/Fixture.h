#pragma once

// A main window over a settings file of its own, in a temporary folder.
#include "Configuracion.h"
#include "FicheroIni.h"
#include "Notificador.h"
#include "NotificadorBD.h"
#include "NotificadorEMail.h"
#include "UnidadMenuPrincipal.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The main window with its e-mail and database notifiers replaced by recorders (in the check
// and by hand); the push to the remote PC stays real.
class VentanaPrueba : public TformMenuPrincipal {
public:
    explicit VentanaPrueba(Entorno entorno, QWidget* padre = nullptr)
        : TformMenuPrincipal(std::move(entorno), padre) {
        notificadorEMail->sustituirPaso([this](const QString& ip, Notificador::Fin fin) {
            llamadas << QStringLiteral("email:") + ip;
            ResultadoAviso a;
            a.reintentar = falloEMail;
            fin(a);
        });
        notificadorBD->sustituirPaso([this](const QString& ip, Notificador::Fin fin) {
            llamadas << QStringLiteral("bd:") + ip;
            ResultadoAviso a;
            a.reintentar = falloBD;
            fin(a);
        });
    }

    QStringList llamadas;
    bool falloEMail = false;
    bool falloBD = false;

    void actEnviarEMailExecute() override {
        llamadas << QStringLiteral("email:") + ConfiguracionGlobal.ipActual;
        reintentarEMail = falloEMail;
    }
    void guardarIPBD(const QString& ip) override {
        llamadas << QStringLiteral("bd:") + ip;
        reintentarBD = falloBD;
    }
};

// Runs a check of `w` and waits for its end (the check runs in background steps).
template <class V> bool comprobarYEsperar(V& w, int ms = 120000) {
    w.actObtenetIPPublicaExecute();
    return QTest::qWaitFor([&w] { return !w.comprobando(); }, ms);
}

class EntornoPrueba {
public:
    EntornoPrueba() {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    QTemporaryDir dir;
    bool mayusculas = false;

    QString rutaEjecutable() const { return dir.filePath(QStringLiteral("pellumbra-publica")); }
    RutasPrograma rutas() const { return RutasPrograma::para(rutaEjecutable()); }
    FicheroIni ini() const { return FicheroIni(rutas().ini); }

    TformMenuPrincipal::Entorno entorno() {
        TformMenuPrincipal::Entorno e;
        e.rutas = rutas();
        e.rutaEjecutable = rutaEjecutable();
        e.mayusculasPulsadas = [this] { return mayusculas; };
        return e;
    }

    std::unique_ptr<VentanaPrueba> crear() { return std::make_unique<VentanaPrueba>(entorno()); }
};
