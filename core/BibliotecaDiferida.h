#pragma once

#include <QString>

#include <mutex>

// A shared library opened the first time one of its functions is called instead of when the
// program starts, so that start-up does not load it and the libraries it pulls in. The
// program's calls go to stubs with the library's own names (CurlDiferido.cpp,
// MariaDBDiferido.cpp) that find the real function here.
class BibliotecaDiferida {
public:
    explicit BibliotecaDiferida(const char* fichero) : fichero_(fichero) {}
    BibliotecaDiferida(const BibliotecaDiferida&) = delete;
    BibliotecaDiferida& operator=(const BibliotecaDiferida&) = delete;

    // Opens the library once, from any thread. False when it cannot be opened; `error` then
    // gets the library's name and the loader's reason.
    bool abrir(QString* error = nullptr);
    // The address of one of its functions; nullptr when the library or the function is missing.
    void* simbolo(const char* nombre);

    const char* fichero() const { return fichero_; }

private:
    const char* fichero_;
    std::once_flag una_;
    void* manejador_ = nullptr;
    QString error_;
};

// libcurl (HTTP and SMTP), opened at the first transfer.
BibliotecaDiferida& bibliotecaCurl();
