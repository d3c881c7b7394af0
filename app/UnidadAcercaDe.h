#pragma once

#include <QDialog>

class QLabel;

// The About box: title, version and build date, a description, where the settings file is,
// the maker's web address.
class TformAcercaDe : public QDialog {
    Q_OBJECT
public:
    explicit TformAcercaDe(QWidget* padre = nullptr);
    // `rutaConfiguracion`: the settings file's full path, shown as "Configuración: <path>";
    // empty leaves the line out.
    explicit TformAcercaDe(const QString& rutaConfiguracion, QWidget* padre = nullptr);

    // "Versión <n> (<day-month-year>)".
    static QString lineaVersion();
    // The description, seven lines.
    static QStringList descripcion();

    void LWEBClick();

    QLabel* LWEB = nullptr;
    QLabel* lConfiguracion = nullptr; // null without a path

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
};
