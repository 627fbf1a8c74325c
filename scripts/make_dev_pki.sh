#!/usr/bin/env bash
# Makes a throwaway development PKI in the given folder: never use it in a
# product. ca.*: the test CA; server.*: for 127.0.0.1 and localhost, signed by
# the test CA; client.*: the client's certificate and RSA key, signed by it
# too; ca2.* and server2.*: the second CA the client trusts (kept as DER)
# and a server certificate signed by it; other-ca.* and other-server.*: a CA
# the client does not know and a server certificate signed by it.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
days=3650

make_ca() { # name subject
  openssl genrsa -traditional -out "$1.key" 2048 2>/dev/null
  openssl req -x509 -new -key "$1.key" -sha256 -days $days -subj "$2" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

make_leaf() { # name ca subject extensions
  openssl genrsa -traditional -out "$1.key" 2048 2>/dev/null
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days $days \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

server_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost'
client_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth'

make_ca ca "/CN=Depot Development CA"
make_leaf server ca "/CN=localhost" "$server_ext"
make_leaf client ca "/CN=emberwrap development client" "$client_ext"
make_ca ca2 "/CN=Depot Development CA 2"
make_leaf server2 ca2 "/CN=localhost" "$server_ext"
make_ca other-ca "/CN=Unrelated CA"
make_leaf other-server other-ca "/CN=localhost" "$server_ext"
rm -f ./*.srl
