#!/bin/sh
# Makes what the update tests need, in folder $1, fresh each run: a throw-away
# certificate authority and a server certificate for 127.0.0.1 and localhost
# (openssl), and two minisign key pairs without password, "key" and "other".
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Tarnwick update test CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
for name in key other; do
  minisign -G -f -W -p "$name.pub" -s "$name.sec" >/dev/null
done
