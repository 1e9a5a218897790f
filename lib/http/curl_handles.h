#pragma once

// libcurl's handles as owning pointers, and its one process-wide initialisation.

#include <curl/curl.h>

#include <memory>

namespace quorvel::http {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_global_init, once per process whichever thread gets here first; true when it succeeded.
bool InitCurlOnce();

}  // namespace quorvel::http
