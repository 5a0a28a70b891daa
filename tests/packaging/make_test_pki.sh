#!/usr/bin/env bash
# Makes a throwaway public-key set for the signing tests in DIR (which it
# creates): a test CA (ca.pem), a code-signing key and certificate issued by
# it in a PKCS#12 file with its password in a file (signer.p12,
# signer.password), and a timestamp authority's key and certificate with
# the configuration `openssl ts -reply` serves them by (tsa.cnf).
#
#   tests/packaging/make_test_pki.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
quiet() { "$@" >openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=zk19-updater test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

issue() {  # name, subject, extended key usage
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$3" >"$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile "$1.ext" -out "$1.pem"
}
issue signer "/CN=zk19-updater test signer" codeSigning
issue tsa "/CN=zk19-updater test timestamp authority" critical,timeStamping

openssl rand -hex 16 >signer.password
quiet openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem \
  -passout file:signer.password -out signer.p12

echo 01 >tsa.serial
cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
dir = $PWD
serial = \$dir/tsa.serial
crypto_device = builtin
signer_cert = \$dir/tsa.pem
certs = \$dir/ca.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
rm -f ./*.csr ./*.ext ca.srl openssl.log
