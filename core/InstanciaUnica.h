#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One running copy per desktop session: a lock file named after the title in the user's
// runtime folder. The lock is held for the life of the object; a lock left by a copy that
// died is taken over.
class InstanciaUnica {
public:
    explicit InstanciaUnica(const QString& nombre);

    // False when another live copy holds the lock.
    bool adquirir();

    static QString rutaBloqueo(const QString& nombre);

private:
    std::unique_ptr<QLockFile> bloqueo_;
};
