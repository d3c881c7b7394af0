#pragma once

#include <QDialog>

class QLabel;

// The About box: title, version and build date, a description, the maker's web address.
class TformAcercaDe : public QDialog {
    Q_OBJECT
public:
    explicit TformAcercaDe(QWidget* padre = nullptr);

    // "Versión <n> (<day-month-year>)".
    static QString lineaVersion();
    // The description, seven lines.
    static QStringList descripcion();

    void LWEBClick();

    QLabel* LWEB = nullptr;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
};
