#pragma once

#include <QStringList>
#include <QWidget>

class EnvioPing;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

// "Envío de Ping a otro PC": sweeps a range of addresses that differ in their last octet and
// lists what each answered. Not modal; several may be open; each frees itself when closed and
// keeps its fields in section "Ping" of the settings file.
class TformEnvioPing : public QWidget {
    Q_OBJECT
public:
    explicit TformEnvioPing(QString rutaIni, QWidget* padre = nullptr);
    ~TformEnvioPing() override;

    void bEnviarClick();
    void bDetenerClick();
    void bCancelarClick();

    // The status bar's text.
    QString estado() const;

    EnvioPing* envio = nullptr;

    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtD1 = nullptr;
    QLineEdit* txtD2 = nullptr;
    QLineEdit* txtD3 = nullptr;
    QLineEdit* txtD4 = nullptr;
    QLineEdit* txtH1 = nullptr;
    QLineEdit* txtH2 = nullptr;
    QLineEdit* txtH3 = nullptr;
    QLineEdit* txtH4 = nullptr;
    QPushButton* bEnviar = nullptr;
    QPushButton* bDetener = nullptr;
    QPlainTextEdit* mResultado = nullptr;
    QPushButton* bCancelar = nullptr;
    QStatusBar* be = nullptr;

protected:
    void showEvent(QShowEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void FormShow();
    void FormClose();
    void txtDChange(QLineEdit* campo, QWidget* siguiente, QLineEdit* pareja);
    void txtH4Change();
    void txtH4Exit();
    void ponerEstado(const QString& texto);
    void anadirLinea(const QString& texto);
    void volcarLineas();
    void enReposo();

    QString rutaIni_;
    QLabel* panel_ = nullptr;
    // Lines and status of the sweep not yet shown: they go in together at the next frame, so
    // a fast sweep paints the window once per frame, not once per line.
    QStringList lineasPendientes_;
    QString estadoPendiente_;
    bool hayEstadoPendiente_ = false;
    QTimer* volcado_ = nullptr;
    bool cargando_ = false;
    bool avisando_ = false;
    bool cerrado_ = false;
};
