/* Linked into every program of the router bundle (cmake/DravinkStatic.cmake),
 * whose C library and OpenSSL are built in, not the router's. Before main()
 * it settles the two things they would otherwise take from the router's own
 * files:
 *
 * - Host names. glibc reads /etc/nsswitch.conf and loads the modules it names
 *   (libnss_mdns4_minimal.so.2, libnss_myhostname.so.2 ...) from the router's
 *   /lib: shared objects of the router's C library, which a program with
 *   another C library built in must not load. And without that file glibc
 *   asks DNS before /etc/hosts, so a name that the router's /etc/hosts gives
 *   was looked up in DNS first and, once DNS answered that it does not exist,
 *   never in the file. Host names are therefore looked up in /etc/hosts and
 *   then through the DNS servers of /etc/resolv.conf, the two lookups glibc
 *   has built in, whatever /etc/nsswitch.conf says; nscd is not asked.
 *
 * - The OpenSSL configuration file. It belongs to the router's OpenSSL, of
 *   another version, and may name modules of its own to load; the built-in
 *   OpenSSL runs on its compiled-in defaults instead.
 *
 * Both references are weak: a program that does not look up host names or
 * use OpenSSL gets neither part of the C library or of OpenSSL through this
 * file, and the call is skipped.
 */
#include <nss.h>
#include <openssl/crypto.h>

#pragma weak __nss_configure_lookup
#pragma weak OPENSSL_init_crypto

__attribute__((constructor(101))) static void dravink_static_runtime(void) {
    if (__nss_configure_lookup) __nss_configure_lookup("hosts", "files dns");
    if (OPENSSL_init_crypto) OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
}
