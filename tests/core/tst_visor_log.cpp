/*
 * Tests the log viewer window TformLog and the verLog function that opens it modally. init gives
 * each test a fresh temporary directory and a save-file hook that aborts the run if called. Tests
 * that expect a save dialog replace that hook, and cleanup clears it. Modal openings go through
 * verYCerrar: a timer polls for the active modal widget, records what the viewer shows and clicks
 * its close button so the blocking call returns. The checks cover layout, that the shown text
 * comes from the file on disk and not the in-memory log, when verLog writes the file first, and
 * what Guardar writes.
 */
#include "Errores.h"
#include "RegistroSucesos.h"
#include "Texto.h"
#include "UnidadLog.h"

#include "Soporte.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// What the viewer showed while it was open inside a modal call.
struct VistaDelVisor {
    // Set only when the poll finds a TformLog as the active modal widget; it stays false if abrir
    // returns or throws without showing one.
    bool abierto = false;
    bool modal = false;
    QString texto;
};

// Runs `abrir`, which is expected to show the viewer modally; reads the viewer and closes it
// with "&Cerrar". Gives up after about five seconds, closing whatever modal window is open.
VistaDelVisor verYCerrar(const std::function<void()>& abrir) {
    // Captured by reference in the lambda and filled in while abrir() is still blocked in its
    // modal loop.
    VistaDelVisor vista;
    // Counts ticks with no viewer; 500 ticks of 10 ms give the five-second limit.
    int intentos = 0;
    QTimer sondeo;
    sondeo.setInterval(10);
    // The timer fires from inside the modal event loop that abrir() starts, which is how the check
    // runs before abrir() returns.
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
        QWidget* activa = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<TformLog*>(activa)) {
            vista.abierto = true;
            vista.modal = form->isModal();
            // The text is read before the click, while the form is still shown.
            vista.texto = form->txtLog->toPlainText();
            // Clicking Cerrar ends the modal loop, so abrir() returns.
            QTest::mouseClick(form->bCerrar, Qt::LeftButton);
            sondeo.stop();
        } else if (++intentos > 500) {
            if (activa) {
                // Closing some other modal window lets abrir() return, so the test fails on its
                // checks instead of hanging.
                activa->close();
            }
            sondeo.stop();
        }
    });
    sondeo.start();
    // Blocks until the viewer closes, or returns at once when abrir throws or shows nothing.
    abrir();
    sondeo.stop();
    return vista;
}

// Counts TformLog windows still alive at top level; 0 after verLog returns shows its viewer was
// destroyed, not just hidden.
int visoresAbiertos() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += qobject_cast<TformLog*>(w) ? 1 : 0;
    }
    return n;
}

} // namespace

class TstVisorLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Clears the hook so a lambda capturing a finished test's locals is never called by a later
    // test.
    void cleanup() { TformLog::elegirFichero = nullptr; }

    void ventana();
    void muestraElFicheroNoLaMemoria_data();
    void muestraElFicheroNoLaMemoria();

    void verLogSinGuardarNoEscribe();
    void verLogSinGuardarNiFichero();
    void verLogGuardandoEscribeAntes();
    void verLogConFalloDeEscritura();

    void guardarEscribeElTextoEditado();
    void guardarCancelado();
    void guardarConFalloDeEscritura();

private:
    // Paths inside the current test's temporary directory.
    QString ruta(const QString& nombre) const { return dir_->filePath(nombre); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TstVisorLog::init() {
    // A new directory per test, so the file-listing checks in one test never see another test's
    // files.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Default hook: any test that reaches the save dialog without installing its own hook aborts
    // the whole run.
    TformLog::elegirFichero = [](QWidget*, const QString&, const QString&) -> QString {
        qFatal("unexpected save dialog");
    };
}

void TstVisorLog::ventana() {
    // No file is written here; the layout checks do not depend on the content.
    TformLog form(ruta(QStringLiteral("log.txt")));
    QCOMPARE(form.objectName(), QStringLiteral("formLog"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Log de sucesos..."));
    // The size is checked before and after show, so showing must not let the layout resize the
    // window.
    QCOMPARE(form.size(), QSize(544, 375));
    QVERIFY(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);

    QCOMPARE(form.txtLog, form.findChild<QPlainTextEdit*>(QStringLiteral("txtLog")));
    QCOMPARE(form.bGuardar, form.findChild<QPushButton*>(QStringLiteral("bGuardar")));
    QCOMPARE(form.bCerrar, form.findChild<QPushButton*>(QStringLiteral("bCerrar")));
    QCOMPARE(form.bGuardar->text(), QStringLiteral("&Guardar"));
    QCOMPARE(form.bCerrar->text(), QStringLiteral("&Cerrar"));
    QVERIFY(!form.txtLog->isReadOnly());
    QCOMPARE(form.txtLog->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.txtLog->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(form.txtLog->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(544, 375));
    // The box fills the window above a strip with "&Guardar" on the left, "&Cerrar" on the right.
    const QRect caja = form.txtLog->geometry();
    const QRect guardar = form.bGuardar->geometry();
    const QRect cerrar = form.bCerrar->geometry();
    // The box is within 40 px of the window's width and 80 px of its height, which leaves room
    // only for the button strip.
    QVERIFY(caja.width() > form.width() - 40);
    QVERIFY(caja.height() > form.height() - 80);
    QVERIFY(guardar.top() > caja.bottom());
    QVERIFY(cerrar.top() > caja.bottom());
    // Guardar lies wholly in the left half and Cerrar starts in the right half; at 544 px wide the
    // split is at 272.
    QVERIFY(guardar.right() < form.width() / 2);
    QVERIFY(cerrar.left() > form.width() / 2);

    // Sizeable: it grows and the box grows with it.
    form.resize(800, 600);
    // QTRY_ because the resize and the relayout can arrive through the event loop.
    QTRY_COMPARE(form.size(), QSize(800, 600));
    QTRY_VERIFY(form.txtLog->width() > 760);
    QTRY_VERIFY(form.bCerrar->geometry().right() > 760);

    // Long lines scroll instead of wrapping.
    form.txtLog->setPlainText(QString(2000, QLatin1Char('x')));
    // A positive scroll range shows the single 2000-character line is wider than the view.
    QTRY_VERIFY(form.txtLog->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(form.txtLog->document()->lineCount(), 1);

    QTest::mouseClick(form.bCerrar, Qt::LeftButton);
    // Cerrar also hides the form when it is shown without a modal loop.
    QVERIFY(!form.isVisible());
}

void TstVisorLog::muestraElFicheroNoLaMemoria_data() {
    // datos is written to the log file byte for byte; the value "-" means no file is written at
    // all.
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QString>("mostrado");
    // Single-byte text with CRLF line ends is shown decoded, with LF breaks and no trailing empty
    // line.
    QTest::newRow("CRLF y cp1252") << QByteArray("14/12/2008 - 10:57:01 Obteniendo IP p\xFA"
                                                 "blica\r\n14/12/2008 - 10:57:02 Fin\r\n")
                                   << QStringLiteral("14/12/2008 - 10:57:01 Obteniendo IP "
                                                     "pública\n14/12/2008 - 10:57:02 Fin");
    // A lone LF and a lone CR both count as line breaks, so "a\nb\rc" shows three lines.
    QTest::newRow("LF y CR") << QByteArray("a\nb\rc") << QStringLiteral("a\nb\nc");
    QTest::newRow("vacío") << QByteArray() << QString();
    QTest::newRow("sin fichero") << QByteArray("-") << QString();
}

void TstVisorLog::muestraElFicheroNoLaMemoria() {
    QFETCH(QByteArray, datos);
    QFETCH(QString, mostrado);
    const QString r = ruta(QStringLiteral("log.txt"));
    if (datos != "-") {
        soporte::escribirBytes(r, datos);
    }
    RegistroSucesos mLog;
    // A line held only in memory; no row expects to see it.
    mLog.registrarSuceso(QStringLiteral(" Sólo en memoria"));
    // false means verLog must not save before showing, so the file is shown exactly as it is on
    // disk.
    const VistaDelVisor vista = verYCerrar([&] { verLog(nullptr, mLog, false, r); });
    QVERIFY(vista.abierto);
    QVERIFY(vista.modal);
    QCOMPARE(vista.texto, mostrado);
    QCOMPARE(visoresAbiertos(), 0);

    // Building the form directly gives the same text, so the file is loaded by TformLog itself,
    // not by verLog.
    TformLog directo(r);
    QCOMPARE(directo.txtLog->toPlainText(), mostrado);
}

void TstVisorLog::verLogSinGuardarNoEscribe() {
    const QString r = ruta(QStringLiteral("log.txt"));
    const QByteArray escrito =
        soporte::bytesLog({QStringLiteral("01/01/2020 - 10:00:00 Guardada la última vez")});
    soporte::escribirBytes(r, escrito);
    // The modification time must not change either, so even a rewrite with identical bytes would
    // fail this test.
    const QDateTime modificado = QFileInfo(r).lastModified();

    RegistroSucesos mLog;
    // The log holds the file's line plus a newer one, so any save would change the file.
    mLog.cargarFichero(r);
    mLog.registrarSuceso(QStringLiteral(" Después de apagar la opción"));
    const VistaDelVisor vista = verYCerrar([&] { verLog(nullptr, mLog, false, r); });
    QVERIFY(vista.abierto);
    QCOMPARE(vista.texto, QStringLiteral("01/01/2020 - 10:00:00 Guardada la última vez"));
    QCOMPARE(soporte::leerBytes(r), escrito);
    QCOMPARE(QFileInfo(r).lastModified(), modificado);
    // No temporary or backup file is left beside the log.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
}

void TstVisorLog::verLogSinGuardarNiFichero() {
    const QString r = ruta(QStringLiteral("log.txt"));
    RegistroSucesos mLog;
    mLog.registrarSuceso(QStringLiteral(" Uno"));
    const VistaDelVisor vista = verYCerrar([&] { verLog(nullptr, mLog, false, r); });
    QVERIFY(vista.abierto);
    QCOMPARE(vista.texto, QString());
    // With saving off and no file present, verLog must not create the file, not even an empty one.
    QVERIFY(!QFile::exists(r));
    QVERIFY(QDir(dir_->path()).isEmpty());
}

void TstVisorLog::verLogGuardandoEscribeAntes() {
    const QString r = ruta(QStringLiteral("log.txt"));
    const QStringList anteriores{QStringLiteral("01/01/2020 - 10:00:00 De otra ejecución")};
    soporte::escribirBytes(r, soporte::bytesLog(anteriores));

    // Option turned on during the run: the file's lines stay in front of this run's.
    RegistroSucesos mLog;
    mLog.registrarSuceso(QStringLiteral(" Dirección IP pública cambiada"));
    // true means the log is saved before it is shown: the file's line must stay ahead of the new
    // one, and mLog itself must now hold both.
    const VistaDelVisor vista = verYCerrar([&] { verLog(nullptr, mLog, true, r); });
    QVERIFY(vista.abierto);
    // The new line is taken from mLog as stored, not rebuilt from the text passed in.
    const QStringList esperadas = anteriores + QStringList{mLog.lineas().constLast()};
    QCOMPARE(mLog.lineas(), esperadas);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(esperadas));
    QCOMPARE(vista.texto, esperadas.join(QLatin1Char('\n')));

    // A second save must not repeat the older line, which mLog already holds: that gives 3 lines,
    // the old one and the two from this run.
    mLog.registrarSuceso(QStringLiteral(" Otra"));
    const VistaDelVisor segunda = verYCerrar([&] { verLog(nullptr, mLog, true, r); });
    QCOMPARE(segunda.texto, mLog.lineas().join(QLatin1Char('\n')));
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(mLog.lineas()));
    QCOMPARE(mLog.numeroLineas(), 3);
}

void TstVisorLog::verLogConFalloDeEscritura() {
    // noCarpeta is a regular file, so no path beneath it can be created and the write must fail.
    const QString noCarpeta = ruta(QStringLiteral("no-carpeta"));
    soporte::escribirBytes(noCarpeta, "x");
    RegistroSucesos mLog;
    mLog.registrarSuceso(QStringLiteral(" Uno"));
    bool lanzado = false;
    const VistaDelVisor vista = verYCerrar([&] {
        try {
            // The save fails before any viewer exists: the exception class is EEscrituraLog, and
            // no viewer is shown or left behind.
            verLog(nullptr, mLog, true, noCarpeta + QStringLiteral("/log.txt"));
        } catch (const ErrorPellumbra& e) {
            lanzado = e.clase() == QLatin1String("EEscrituraLog");
        }
    });
    QVERIFY(lanzado);
    QVERIFY(!vista.abierto);
    QCOMPARE(visoresAbiertos(), 0);
}

void TstVisorLog::guardarEscribeElTextoEditado() {
    const QString r = ruta(QStringLiteral("log.txt"));
    // CRLF on disk; the box shows LF.
    soporte::escribirBytes(r, "linea 1\r\nlinea 2\r\n");
    const QString destino = ruta(QStringLiteral("copia.txt"));
    QStringList titulos;
    QStringList propuestos;
    QWidget* padreDelDialogo = nullptr;
    // Records each call's parent, title and proposed name, and answers with destino.
    TformLog::elegirFichero = [&](QWidget* padre, const QString& titulo, const QString& nombre) {
        padreDelDialogo = padre;
        titulos << titulo;
        propuestos << nombre;
        return destino;
    };

    TformLog form(r);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.txtLog->setFocus();
    form.txtLog->moveCursor(QTextCursor::End);
    // Return and then the typed text add a third line at the end.
    QTest::keyClick(form.txtLog, Qt::Key_Return);
    QTest::keyClicks(form.txtLog, "editada ");
    // The non-ASCII characters are sent as the text of one key event, so they go through the
    // editor's input path.
    QTest::sendKeyEvent(QTest::Click, form.txtLog, Qt::Key_unknown, QStringLiteral("ñú€"),
                        Qt::NoModifier);
    QCOMPARE(form.txtLog->toPlainText(), QStringLiteral("linea 1\nlinea 2\neditada ñú€"));

    QTest::mouseClick(form.bGuardar, Qt::LeftButton);
    QCOMPARE(titulos, QStringList{QStringLiteral("Guardar fichero de log...")});
    // The proposed name is the log's file name without its folder.
    QCOMPARE(propuestos, QStringList{QStringLiteral("log.txt")});
    QCOMPARE(padreDelDialogo, &form);
    // Every line, the last one included, ends in CRLF, and each of the three non-ASCII characters
    // is written as one byte.
    QCOMPARE(soporte::leerBytes(destino),
             QByteArray("linea 1\r\nlinea 2\r\neditada \xF1\xFA\x80\r\n"));
    // The edits go only to the chosen file; the viewer stays open.
    QCOMPARE(soporte::leerBytes(r), QByteArray("linea 1\r\nlinea 2\r\n"));
    QVERIFY(form.isVisible());

    // Saving over an existing file replaces it; a trailing line end adds no empty line.
    form.txtLog->setPlainText(QStringLiteral("otra\n"));
    QTest::mouseClick(form.bGuardar, Qt::LeftButton);
    QCOMPARE(soporte::leerBytes(destino), QByteArray("otra\r\n"));
    // An empty box writes a zero-byte file; the old file is not kept and not deleted.
    form.txtLog->clear();
    QTest::mouseClick(form.bGuardar, Qt::LeftButton);
    QCOMPARE(soporte::leerBytes(destino), QByteArray());
    QVERIFY(QFile::exists(destino));
}

void TstVisorLog::guardarCancelado() {
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, "linea\r\n");
    int preguntas = 0;
    TformLog::elegirFichero = [&](QWidget*, const QString&, const QString&) {
        ++preguntas;
        // An empty path means the dialog was cancelled.
        return QString();
    };
    TformLog form(r);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.txtLog->setPlainText(QStringLiteral("cambiada"));
    // A cancel must ask exactly once, write nothing anywhere (hidden files included) and leave the
    // form open.
    QTest::mouseClick(form.bGuardar, Qt::LeftButton);
    QCOMPARE(preguntas, 1);
    QCOMPARE(soporte::leerBytes(r), QByteArray("linea\r\n"));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("log.txt")});
    QVERIFY(form.isVisible());
}

void TstVisorLog::guardarConFalloDeEscritura() {
    const QString noCarpeta = ruta(QStringLiteral("no-carpeta"));
    soporte::escribirBytes(noCarpeta, "x");
    TformLog::elegirFichero = [&](QWidget*, const QString&, const QString&) {
        return noCarpeta + QStringLiteral("/log.txt");
    };
    // The form is never shown; bGuardarClick is called directly so that its exception reaches
    // QVERIFY_THROWS_EXCEPTION and not the event loop.
    TformLog form(ruta(QStringLiteral("log.txt")));
    form.txtLog->setPlainText(QStringLiteral("texto"));
    QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, form.bGuardarClick());
    // The file that blocks the path keeps its content.
    QCOMPARE(soporte::leerBytes(noCarpeta), QByteArray("x"));
}

QTEST_MAIN(TstVisorLog)
#include "tst_visor_log.moc"
