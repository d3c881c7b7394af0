#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <utility>

// A table of at most `maximo` entries keyed by text; obtener() makes an entry the most recent,
// and a new entry in a full table takes the place of the one used longest ago. What peers send
// chooses the keys, so the bound holds the memory whatever they send. Entries marked retained
// (retener) go only once no other entry is left: floods of new keys push out the plain entries
// first, so a penalty cannot be washed out by failures under other keys.
template <typename T> class TablaAcotada {
public:
    T* buscar(const QString& clave) {
        const auto it = indice_.constFind(clave);
        return it == indice_.cend() ? nullptr : &it.value()->valor;
    }

    // The entry for `clave`, made (with T{}) when missing; it becomes the most recent.
    T& obtener(const QString& clave, int maximo) {
        if (const auto it = indice_.constFind(clave); it != indice_.cend()) {
            Lista& l = it.value()->retenida ? retenidas_ : libres_;
            l.splice(l.begin(), l, it.value());
            return l.front().valor;
        }
        const int limite = std::max(1, maximo);
        while (tamano() > limite) {
            Lista& l = libres_.empty() ? retenidas_ : libres_;
            soltar(l.back());
            indice_.remove(l.back().clave);
            l.pop_back();
        }
        if (tamano() == limite) {
            // Full: the oldest entry's node is used again rather than one freed and one made;
            // with many peers this is every new entry.
            Lista& l = libres_.empty() ? retenidas_ : libres_;
            soltar(l.back());
            indice_.remove(l.back().clave);
            libres_.splice(libres_.begin(), l, std::prev(l.end()));
            Nodo& n = libres_.front();
            n.clave = clave;
            n.valor = T{};
            n.retenida = false;
        } else {
            libres_.push_front(Nodo{clave, T{}, false});
        }
        indice_.insert(clave, libres_.begin());
        return libres_.front().valor;
    }

    // Whether the entry for `clave` is kept past the plain ones (no effect when missing).
    void retener(const QString& clave, bool retenida) {
        const auto it = indice_.constFind(clave);
        if (it == indice_.cend() || it.value()->retenida == retenida) {
            return;
        }
        Lista& desde = retenida ? libres_ : retenidas_;
        Lista& hacia = retenida ? retenidas_ : libres_;
        it.value()->retenida = retenida;
        hacia.splice(hacia.begin(), desde, it.value());
    }

    // Called with each entry's value as it leaves the table (not on vaciar).
    void alSoltar(std::function<void(T&)> f) { alSoltar_ = std::move(f); }

    void vaciar() {
        libres_.clear();
        retenidas_.clear();
        indice_.clear();
    }
    int tamano() const { return int(indice_.size()); }

    // The keys in the order opposite to eviction: plain ones most recent first, then the
    // retained ones most recent first.
    QStringList claves() const {
        QStringList r;
        for (const Lista* l : {&libres_, &retenidas_}) {
            for (const Nodo& n : *l) {
                r << n.clave;
            }
        }
        return r;
    }

private:
    struct Nodo {
        QString clave;
        T valor;
        bool retenida = false;
    };
    using Lista = std::list<Nodo>;

    void soltar(Nodo& n) {
        if (alSoltar_) {
            alSoltar_(n.valor);
        }
    }

    Lista libres_;    // most recent first
    Lista retenidas_; // most recent first
    QHash<QString, typename Lista::iterator> indice_;
    std::function<void(T&)> alSoltar_;
};
