// The start-up meets the files the program keeps as a long unattended run leaves them.
#include "Fixture.h"

#include "Configuracion.h"
#include "FicheroAtomico.h"
#include "RegistroSucesos.h"
#include "Soporte.h"
#include "Temporizador.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QtTest>

#include <sys/stat.h>

class TstArranqueFicheros : public QObject {
    Q_OBJECT
    std::unique_ptr<EntornoPrueba> e_;

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }

    // A stored interval with a fraction keeps the automatic check on, with its whole seconds.
    void intervaloConFraccion() {
        const QByteArray coma = QLocale::system().decimalPoint().toLatin1();
        soporte::escribirBytes(e_->rutas().ini,
                               "[Configuraci\xF3n]\r\nIntervalo de comprobaci\xF3n=12" + coma +
                                   "5\r\n");
        soporte::CapturaMensajes capturados;
        auto w = e_->crear();
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("12"));
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 12000);
        w->show();
        QVERIFY(capturados.recibidos().isEmpty()); // 12 is in range: no message
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerReal(seccion::configuracion,
                                    QStringLiteral("Intervalo de comprobación"), -1),
                 12.0);
    }

    // Temporaries of saves killed earlier are cleared at start-up.
    void temporalesRanciosAlArrancar() {
        const QString sufijo =
            QLatin1String(ficheroAtomico::sufijoTemporal) + QStringLiteral("Zx9Zx9");
        const QStringList rancios{e_->rutas().ini + sufijo, e_->rutas().log + sufijo};
        for (const QString& f : rancios) {
            soporte::escribirBytes(f, "a medias");
        }
        auto w = e_->crear();
        for (const QString& f : rancios) {
            QVERIFY2(!QFile::exists(f), qPrintable(f));
        }
    }

    // A settings path that is a FIFO neither hangs the start nor is used: the defaults apply
    // and a message says why.
    void ajustesEnUnaFIFO() {
        QCOMPARE(::mkfifo(QFile::encodeName(e_->rutas().ini).constData(), 0600), 0);
        soporte::CapturaMensajes capturados;
        auto w = e_->crear();
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("0"));
        QVERIFY(!w->Timer1->enMarcha());
        QCOMPARE(capturados.recibidos().size(), 1);
        const mensajes::Mensaje& m = capturados.recibidos().first();
        QCOMPARE(m.icono, mensajes::Icono::Aviso);
        QVERIFY2(m.texto.contains(e_->rutas().ini), qPrintable(m.texto));
        QVERIFY2(w->mLog->lineas().join(QLatin1Char('\n')).contains(e_->rutas().ini),
                 qPrintable(w->mLog->lineas().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstArranqueFicheros)
#include "tst_arranque_ficheros.moc"
