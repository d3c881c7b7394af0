#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <iterator>
#include <list>
#include <utility>

// A table of at most `maximo` entries keyed by text; obtener() makes an entry the most recent,
// and a new entry in a full table takes the place of the one used longest ago. What peers send
// chooses the keys, so the bound holds the memory whatever they send.
template <typename T> class TablaAcotada {
public:
    T* buscar(const QString& clave) {
        const auto it = indice_.constFind(clave);
        return it == indice_.cend() ? nullptr : &it.value()->second;
    }

    // The entry for `clave`, made (with T{}) when missing; it becomes the most recent.
    T& obtener(const QString& clave, int maximo) {
        if (const auto it = indice_.constFind(clave); it != indice_.cend()) {
            orden_.splice(orden_.begin(), orden_, it.value());
            return orden_.front().second;
        }
        const int limite = std::max(1, maximo);
        while (int(orden_.size()) > limite) {
            indice_.remove(orden_.back().first);
            orden_.pop_back();
        }
        if (int(orden_.size()) == limite) {
            // Full: the oldest entry's node is used again rather than one freed and one made;
            // with many peers this is every new entry.
            indice_.remove(orden_.back().first);
            orden_.splice(orden_.begin(), orden_, std::prev(orden_.end()));
            orden_.front().first = clave;
            orden_.front().second = T{};
        } else {
            orden_.emplace_front(clave, T{});
        }
        indice_.insert(clave, orden_.begin());
        return orden_.front().second;
    }

    void vaciar() {
        orden_.clear();
        indice_.clear();
    }
    int tamano() const { return int(indice_.size()); }

    // The keys, most recent first.
    QStringList claves() const {
        QStringList r;
        for (const auto& [k, v] : orden_) {
            r << k;
        }
        return r;
    }

private:
    std::list<std::pair<QString, T>> orden_; // most recent first
    QHash<QString, typename std::list<std::pair<QString, T>>::iterator> indice_;
};
