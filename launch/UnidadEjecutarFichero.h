#pragma once

#include "UnidadModuloDatos.h"
#include "UnidadProgreso.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;

// "Ejecutar fichero con IP como parámetro": starts a program with another PC's IP in its
// parameters, the IP read from the database table or typed. Reads its settings (section
// "Ejecutar fichero") when created and may launch at once; writes them whenever it closes.
class TformEjecutarFichero : public QDialog {
    Q_OBJECT
public:
    // `estadoPrincipal` writes panel 0 of the main window's status bar. The look-up and the
    // connection test use the data module's `bdIP` and `tc`, which nothing else touches.
    TformEjecutarFichero(QString rutaIni, Tmd& modulo,
                         std::function<void(const QString&)> estadoPrincipal,
                         QWidget* padre = nullptr);
    ~TformEjecutarFichero() override;

    // The launch sequence and its steps. Errors are shown in an error box; they end the
    // sequence.
    void bEjecutarClick();
    // The launch proper; false when the program could not be started (already reported).
    bool ejecutarFichero();
    void bObtenerIPClick();
    void bProbarClick();
    void txtProtocoloChange();
    void bSeleccionarFicheroClick();
    void bEjEscritorioRemotoClick();
    void bEjRemoteAdminClick();
    void bEjVNCClick();
    void bCerrarClick();

    // The status bar's text.
    QString estado() const;
    // Whether the last launch sequence started its program.
    bool ejecucionCorrecta() const { return ejecucionCorrecta_; }
    // The progress window of the launch under way, if any.
    TformProgreso* progreso() const { return formProgreso_; }

    // The file chooser; returns the path chosen or an empty text on cancel.
    std::function<QString(QWidget*)> elegirFichero;

    QLineEdit* txtFichero = nullptr;
    QPushButton* bSeleccionarFichero = nullptr;
    QLineEdit* txtParametros = nullptr;
    QTabWidget* paginas = nullptr;
    QCheckBox* opComprobarIP = nullptr;
    QCheckBox* opEjecutarInicio = nullptr;
    QCheckBox* opEjDirecta = nullptr;
    QCheckBox* opCerrarAplicacion = nullptr;
    QCheckBox* opObtenerIPAuto = nullptr;
    QCheckBox* opUsuarioDefecto = nullptr;
    QCheckBox* opObtenerIPSBD = nullptr;
    QCheckBox* opObtenerIPPCRemoto = nullptr;
    QLineEdit* txtUsuarioServidorBD = nullptr;
    QLineEdit* txtContrasenaServidorBD = nullptr;
    QPushButton* bObtenerIP = nullptr;
    QLineEdit* txtIPServidor = nullptr;
    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtUsuarioBDIP = nullptr;
    QLineEdit* txtContrasenaBDIP = nullptr;
    QLineEdit* txtBD = nullptr;
    QComboBox* txtProtocolo = nullptr;
    QLabel* lInfoProtocolo = nullptr;
    QComboBox* txtTabla = nullptr;
    QPushButton* bProbar = nullptr;
    QGroupBox* gIP = nullptr;
    QLineEdit* txtIPObtenida = nullptr;
    QLineEdit* txtFecha = nullptr;
    QLineEdit* txtOtroDato = nullptr;
    QPushButton* bEjEscritorioRemoto = nullptr;
    QPushButton* bEjRemoteAdmin = nullptr;
    QPushButton* bEjVNC = nullptr;
    QPushButton* bEjecutar = nullptr;
    QPushButton* bCerrar = nullptr;
    QStatusBar* be = nullptr;

    // The example file and parameters of the three example buttons on this platform.
    struct Ejemplo {
        QString fichero;
        QString parametros;
    };
    static Ejemplo ejemploEscritorioRemoto();
    static Ejemplo ejemploRemoteAdmin();
    static Ejemplo ejemploVNC();

public slots:
    void done(int resultado) override;

protected:
    void closeEvent(QCloseEvent* evento) override;

private:
    void crearControles();
    void FormCreate();
    void FormClose();
    void ponerEstado(const QString& texto);
    DatosConexionBD datosConexion() const;
    void cerrarProgreso();
    void mostrarError(const QString& mensaje);
    // The look-up in the background, `boton` disabled meanwhile; errors pass on to the caller.
    // False when the wait was given up (the window or the program closed): nothing was shown.
    bool obtenerIPBD(QWidget* boton);

    QString rutaIni_;
    Tmd& modulo_;
    std::function<void(const QString&)> estadoPrincipal_;
    QPointer<TformProgreso> formProgreso_;
    QLabel* panel_ = nullptr;
    bool cargando_ = false;
    bool cerrado_ = false;
    bool ejecucionCorrecta_ = false;
};
