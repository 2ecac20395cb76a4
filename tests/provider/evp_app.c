/* An application that knows nothing of Vorn: it hashes standard input with
 * the EVP digest named on its command line, as the EVP_DigestInit(3) example
 * does, into a buffer of EVP_MAX_MD_SIZE bytes, and prints the digest in hex
 * or OpenSSL's errors. Which providers it sees is up to the OpenSSL
 * configuration, unless --provider-dir DIR loads the provider "vorn" from
 * DIR into the default library context first.
 *
 *   evp_app [--provider-dir DIR] NAME < input */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  int arg = 1;
  if (argc == 4 && strcmp(argv[1], "--provider-dir") == 0) arg = 3;
  if (arg != argc - 1) {
    fprintf(stderr, "usage: evp_app [--provider-dir DIR] NAME < input\n");
    return 2;
  }
  OSSL_PROVIDER *provider = NULL;
  EVP_MD *md = NULL;
  EVP_MD_CTX *ctx = NULL;
  const char *failed = NULL;
  unsigned char buf[4096], digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  size_t n;

  if (arg == 3 && (!OSSL_PROVIDER_set_default_search_path(NULL, argv[2]) ||
                   (provider = OSSL_PROVIDER_load(NULL, "vorn")) == NULL))
    failed = "cannot load the provider vorn";
  else if ((md = EVP_MD_fetch(NULL, argv[arg], NULL)) == NULL)
    failed = "unknown digest";
  else if ((ctx = EVP_MD_CTX_new()) == NULL ||
           !EVP_DigestInit_ex(ctx, md, NULL))
    failed = "cannot start the digest";
  while (failed == NULL && (n = fread(buf, 1, sizeof buf, stdin)) > 0)
    if (!EVP_DigestUpdate(ctx, buf, n)) failed = "cannot hash";
  if (failed == NULL && !EVP_DigestFinal_ex(ctx, digest, &len))
    failed = "cannot finish";

  if (failed == NULL) {
    for (unsigned int i = 0; i < len; ++i) printf("%02x", digest[i]);
    printf("\n");
  } else {
    fprintf(stderr, "evp_app: %s\n", failed);
    ERR_print_errors_fp(stderr);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  if (provider != NULL) OSSL_PROVIDER_unload(provider);
  return failed == NULL ? 0 : 1;
}
