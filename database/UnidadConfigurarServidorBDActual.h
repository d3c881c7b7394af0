#pragma once

#include "ControlesBD.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class Tmd;
struct DatosConexionBD;

// Helps turn a PC with a MySQL/MariaDB server into the shared store: the steps to follow, a
// connection test that reports the server's version, the creation of the table (optionally
// dropping it first) and the text of the PHP page that shows a user's row. Its connection
// values live in section "Servidor BD" of the settings file.
class TformConfigurarServidorBDActual : public QDialog {
    Q_OBJECT
public:
    TformConfigurarServidorBDActual(QString rutaIni, Tmd& datos, QWidget* padre = nullptr);
    // Closing ends a database wait under way (its result is thrown away).
    void done(int resultado) override;

    void txtTablaChange();
    void txtProtocoloChange();
    void bProbarClick();
    void bEjecutarSQLClick();
    void bCerrarClick();
    void bCancelarClick();

    // The fixed text of the tab "Pasos a seguir".
    static QString textoPasos();

    QTabWidget* paginas;
    QWidget* tabInfo;
    QPlainTextEdit* txtInfo;
    QWidget* tabConexion;
    QLineEdit* txtIPServidor;
    QLineEdit* txtPuerto;
    QLineEdit* txtUsuario;
    QLineEdit* txtContrasena;
    QLineEdit* txtBD;
    QComboBox* txtProtocolo;
    QLabel* lInfoProtocolo;
    QLineEdit* txtTabla;
    QPushButton* bProbar;
    QWidget* tabSQL;
    QPlainTextEdit* txtConsultaSQLEliminacion;
    QPlainTextEdit* txtConsultaSQL;
    QPushButton* bEjecutarSQL;
    QCheckBox* opEliminar;
    QWidget* tabFormulario;
    QPlainTextEdit* txtFormulario;
    QPushButton* bCancelar;
    QPushButton* bCerrar;

private:
    void FormCreate();
    DatosConexionBD datosConexion() const;
    void ponerSentencias(const QStringList& creacion);
    // Offers (Yes/No) to replace an old table's hash user key, and does it on Yes.
    void ofrecerCorregirClave(const DatosConexionBD& datos, const QString& tabla);

    QString rutaIni_;
    Tmd& md_;
    controlesBD::GrupoConexionBD conexion_;
};
