// The libcurl functions the program calls, as stubs that open libcurl on first use
// (BibliotecaDiferida) and pass the call on. Without the library every call fails the way
// libcurl itself reports a failure, so callers need no special case.
#include "BibliotecaDiferida.h"

#include <curl/curl.h>

#include <cstdarg>

BibliotecaDiferida& bibliotecaCurl() {
    static BibliotecaDiferida b("libcurl.so.4");
    return b;
}

namespace {

template <typename F> F buscar(const char* nombre) {
    return reinterpret_cast<F>(bibliotecaCurl().simbolo(nombre));
}

} // namespace

// Each stub resolves its function once (a thread-safe static) and forwards the call.
#define CURL_REAL(nombre) static const auto real = buscar<decltype(&(nombre))>(#nombre)

extern "C" {

CURLcode curl_global_init(long flags) {
    CURL_REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    CURL_REAL(curl_easy_init);
    return real ? real() : nullptr;
}

// The one argument after the option has the type its number's range gives (as in curl.h).
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    CURL_REAL(curl_easy_setopt);
    if (!real) {
        return CURLE_FAILED_INIT;
    }
    va_list a;
    va_start(a, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        r = (real)(curl, option, va_arg(a, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        r = (real)(curl, option, va_arg(a, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        r = (real)(curl, option, va_arg(a, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        r = (real)(curl, option, va_arg(a, curl_off_t));
    } else {
        r = (real)(curl, option, va_arg(a, void*));
    }
    va_end(a);
    return r;
}

// Every kind of information is returned through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    CURL_REAL(curl_easy_getinfo);
    if (!real) {
        return CURLE_FAILED_INIT;
    }
    va_list a;
    va_start(a, info);
    const CURLcode r = (real)(curl, info, va_arg(a, void*));
    va_end(a);
    return r;
}

CURLcode curl_easy_perform(CURL* curl) {
    CURL_REAL(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
    CURL_REAL(curl_easy_cleanup);
    if (real) {
        real(curl);
    }
}

const char* curl_easy_strerror(CURLcode codigo) {
    CURL_REAL(curl_easy_strerror);
    return real ? real(codigo) : "libcurl no disponible";
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
    CURL_REAL(curl_slist_append);
    return real ? real(lista, texto) : nullptr;
}

void curl_slist_free_all(curl_slist* lista) {
    CURL_REAL(curl_slist_free_all);
    if (real) {
        real(lista);
    }
}

CURLU* curl_url(void) {
    CURL_REAL(curl_url);
    return real ? real() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart parte, const char* texto, unsigned int flags) {
    CURL_REAL(curl_url_set);
    return real ? real(url, parte, texto, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
    CURL_REAL(curl_url_cleanup);
    if (real) {
        real(url);
    }
}

} // extern "C"
