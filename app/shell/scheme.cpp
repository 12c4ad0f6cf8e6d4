/*
 * Answers WebKit's requests for the page scheme from the embedded asset table. The table's address
 * travels as the handler's user data. Each request's URI is parsed for host and path, and the file
 * is found and decompressed. It is then returned as a 200 response with content type, policy and
 * nosniff headers. A foreign host, an unknown path or damaged data ends the request with an error
 * instead.
 */
#include "app/shell/scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "app/shell/page/page_files.hpp"

namespace obryn {

namespace {

// Every failure is reported as G_IO_ERROR_NOT_FOUND; only the text differs.
void fail(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const PageAssetTable*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return fail(request, "not found");
  const char* host = g_uri_get_host(uri);
  std::string path = g_uri_get_path(uri);
  // Another host under the same scheme is refused rather than served from the table.
  const bool ours = host && std::string(host) == page_host;
  g_uri_unref(uri);

  const PageAsset* asset = ours ? find_page_asset(table->files, path) : nullptr;
  if (!asset) return fail(request, "not found");
  auto bytes = decompress_page_asset(*asset);
  if (!bytes) return fail(request, "damaged page file");

  // The stream releases the bytes when WebKit is done with it.
  auto* body = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The size is read while a reference is still held, before the local one is dropped.
  const gint64 size = static_cast<gint64>(g_bytes_get_size(gbytes));
  g_bytes_unref(gbytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  // Copied so that the C calls below get null-terminated text.
  const std::string type(page_content_type(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              page_csp_for(path, table->script_hash).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageAssetTable& assets) {
  // serve only reads the table through a const pointer. No destroy function is given, so the
  // caller keeps ownership and must keep it alive.
  webkit_web_context_register_uri_scheme(context, page_scheme, serve,
                                         const_cast<PageAssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
}

}  // namespace obryn
