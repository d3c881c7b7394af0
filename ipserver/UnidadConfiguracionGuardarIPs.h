#pragma once

#include <QDialog>
#include <QString>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// The IP server's settings: the port it listens on and the path of its store file.
class TformConfigurarServidorGuardarIP : public QDialog {
    Q_OBJECT
public:
    // `rutaIni`: the settings file; `ficheroPorDefecto`: the store's default path.
    TformConfigurarServidorGuardarIP(QString rutaIni, QString ficheroPorDefecto,
                                     QWidget* padre = nullptr);

    void bRutaClick();
    void bGuardarClick();
    void bCancelarClick();

    QLineEdit* txtPuerto;
    QLineEdit* txtRuta;
    QPushButton* bRuta;
    QPushButton* bCancelar;
    QPushButton* bGuardar;
    QFileDialog* SaveDialog1;

private:
    void FormCreate();

    QString rutaIni_;
    QString ficheroPorDefecto_;
};
