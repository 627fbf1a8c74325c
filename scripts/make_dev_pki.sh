#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes a throwaway development PKI in the given folder: never use it in a
# product. ca.*: the test CA; server.*: for 127.0.0.1 and localhost, signed by
# the test CA; client.*: the client's certificate and RSA key, signed by it
# too; ca2.* and server2.*: the second CA the client trusts (kept as DER)
# and a server certificate signed by it; other-ca.* and other-server.*: a CA
# the client does not know and a server certificate signed by it.
# For the client's own TLS checks, each signed by the test CA and wrong in
# one way only: cn-only-server.* (127.0.0.1 in its CN, no subject alternative
# names), sha1-server.* (a SHA-1 signature), rsa1024-server.* (an RSA-1024
# key), other-host-server.* (for another host name and address),
# expired-server.* (valid in 2020 only); pss-server.*, pss-sha1-server.*,
# wildcard-server.* (read by the tests, never served: RSA-PSS signatures with
# SHA-256 and SHA-1, and wildcard names); sys-ca.* and sys-server.*: a CA that
# only a system-store-like folder knows (system-roots/, its PEM and the
# hash link OpenSSL looks it up by) and a server certificate it signed.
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

make_leaf() { # name ca subject extensions [key bits] [digest] [signing option]
  openssl genrsa -traditional -out "$1.key" "${5:-2048}" 2>/dev/null
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial "-${6:-sha256}" ${7:+-sigopt "$7"} -days $days \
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

no_san_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth'
other_host_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:10.9.8.7,DNS:depot.example'
make_leaf cn-only-server ca "/CN=127.0.0.1" "$no_san_ext"
make_leaf sha1-server ca "/CN=localhost" "$server_ext" 2048 sha1
make_leaf rsa1024-server ca "/CN=localhost" "$server_ext" 1024
make_leaf other-host-server ca "/CN=depot.example" "$other_host_ext"
make_ca sys-ca "/CN=System Store Only CA"
make_leaf sys-server sys-ca "/CN=localhost" "$server_ext"
mkdir -p system-roots
cp sys-ca.pem system-roots/
openssl rehash system-roots

# A validity period in the past needs `openssl ca` (x509 -req counts days
# from now only).
ca_dir=$(mktemp -d)
trap 'rm -rf "$ca_dir"' EXIT
: > "$ca_dir/index.txt"
echo 01 > "$ca_dir/serial"
printf '%s\n' "$server_ext" > "$ca_dir/ext"
printf '%s\n' '[ca]' 'default_ca = dev' '[dev]' "database = $ca_dir/index.txt" "new_certs_dir = $ca_dir" \
  "serial = $ca_dir/serial" 'default_md = sha256' 'policy = any' 'unique_subject = no' '[any]' \
  'commonName = supplied' > "$ca_dir/ca.cnf"
openssl genrsa -traditional -out expired-server.key 2048 2>/dev/null
openssl req -new -key expired-server.key -subj "/CN=localhost" -out "$ca_dir/expired.csr"
openssl ca -batch -config "$ca_dir/ca.cnf" -cert ca.pem -keyfile ca.key -in "$ca_dir/expired.csr" \
  -startdate 20200101000000Z -enddate 20201231000000Z -extfile "$ca_dir/ext" -notext \
  -out expired-server.pem 2>/dev/null

# For the signature and name rules alone (read, never served): RSA-PSS
# signatures with SHA-256 and with PSS's default hash, SHA-1; names with a
# wildcard. Made last: the build checks for the last file.
make_leaf pss-server ca "/CN=localhost" "$server_ext" 2048 sha256 rsa_padding_mode:pss
make_leaf pss-sha1-server ca "/CN=localhost" "$server_ext" 2048 sha1 rsa_padding_mode:pss
make_leaf wildcard-server ca "/CN=localhost" "basicConstraints=CA:FALSE
subjectAltName=DNS:*.depot.example,DNS:exact.example,IP:::1"
rm -f ./*.srl
