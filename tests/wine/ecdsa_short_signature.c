// Minimal reproduction: Wine 8.0's crypt32 rejects a valid ECDSA P-256 certificate signature
// whose r or s is shorter than 32 bytes (DER drops leading zero bytes; about one signature in
// a hundred), so Schannel fails the chain with CERT_TRUST_IS_NOT_SIGNATURE_VALID (0x8).
// OpenSSL verifies the same certificates. Windows verifies them too.
// Build: x86_64-w64-mingw32-gcc ecdsa_short_signature.c -lcrypt32
// Run:   wine a.exe CA.der LEAF.der   (both DER; LEAF signed by CA)
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
static BYTE* read_all(const char* path, DWORD* size) {
    FILE* f = fopen(path, "rb"); if (!f) return NULL;
    static BYTE buffers[2][65536]; static int next; BYTE* b = buffers[next++ % 2];
    *size = (DWORD)fread(b, 1, sizeof buffers[0], f); fclose(f); return b;
}
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    DWORD ca_size, leaf_size; BYTE* ca_der = read_all(argv[1], &ca_size); BYTE* leaf_der = read_all(argv[2], &leaf_size);
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, ca_der, ca_size);
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, leaf_der, leaf_size);
    if (!ca || !leaf) { printf("could not read the certificates\n"); return 2; }
    BOOL ok = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, (void*)leaf,
                                                CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)ca, 0, NULL);
    printf("%s: signature %s (error 0x%lx)\n", argv[2], ok ? "valid" : "REJECTED", ok ? 0 : GetLastError());
    return ok ? 0 : 1;
}
