# Signing's test fixtures, after lib.sh: source it.
#   make_token DIR CA_DIR   a SoftHSM2 token in DIR (SOFTHSM2_CONF exported),
#                           its key pair made inside it and not extractable,
#                           DIR/chain.pem the certificate CA_DIR's CA
#                           issued for it (then the CA's), DIR/pin its PIN,
#                           DIR/uri the key's PKCS#11 URI
#   start_tsa NAME CA_DIR [FAILURES [TIME]]  an RFC 3161 server on
#                           127.0.0.1 with a time-stamping certificate of
#                           CA_DIR's CA (CA_DIR's own tsa.pem and tsa.key
#                           when it has them): tsa_url[NAME] its address;
#                           each request it gets is a line in
#                           $work/tsa-NAME.log; FAILURES as tsa_server.py
#                           takes them; TIME ("2020-02-01 00:00:00") the
#                           clock it stamps by, from libfaketime
#   stop_servers            ends every server started (on EXIT too)
#   make_old_certificates DIR  a root valid 2019 to 2040 (DIR/ca.pem), a
#                           code-signing certificate it issued that ended
#                           in March 2020 (DIR/signer.pem, DIR/signer.key),
#                           and a time-stamping one for start_tsa
#                           (DIR/tsa.pem, DIR/tsa.key); DIR/then, a time
#                           within the signer's life, in seconds
softhsm_module=/usr/lib/softhsm/libsofthsm2.so
declare -A tsa_url=()
server_pids=()
stop_servers() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  server_pids=()
}
trap 'stop_servers; rm -rf "$work"' EXIT

make_token() {
  local dir=$1 ca=$2
  mkdir -p "$dir/tokens"
  printf '%s\n' "directories.tokendir = $dir/tokens" "objectstore.backend = file" "log.level = ERROR" \
    >"$dir/softhsm2.conf"
  export SOFTHSM2_CONF=$dir/softhsm2.conf
  openssl rand -hex 4 >"$dir/pin"
  (
    cd "$dir"
    softhsm2-util --init-token --free --label "Editorial" --so-pin "$(openssl rand -hex 8)" --pin "$(cat pin)"
    pkcs11-tool --module "$softhsm_module" --token-label Editorial --login --pin "$(cat pin)" \
      --keypairgen --key-type rsa:2048 --id 01 --label firma
    pkcs11-tool --module "$softhsm_module" --token-label Editorial --read-object --type pubkey --id 01 -o pub.der
    openssl pkey -pubin -inform DER -in pub.der -out pub.pem
    printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature \
      extendedKeyUsage=codeSigning >signer.ext
    openssl x509 -new -subj "/CN=Editorial del token" -force_pubkey pub.pem -CA "$ca/ca.pem" \
      -CAkey "$ca/ca.key" -days 2 -extfile signer.ext -out signer.pem
    cat signer.pem "$ca/ca.pem" >chain.pem
  ) >"$dir/token.log" 2>&1 || {
    cat "$dir/token.log" >&2
    return 1
  }
  echo "pkcs11:token=Editorial;object=firma;type=private" >"$dir/uri"
}

start_tsa() {
  local name=$1 ca=$2 failures=${3:-0} time=("${@:4:1}") dir
  dir=$work/tsa-$name
  mkdir -p "$dir"
  (
    cd "$dir"
    if [ -f "$ca/tsa.pem" ]; then
      cp "$ca/tsa.pem" "$ca/tsa.key" .
    else
        openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Sello $name"
      printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature \
        extendedKeyUsage=critical,timeStamping >tsa.ext
      openssl x509 -req -in tsa.csr -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -out tsa.pem -days 2 \
        -extfile tsa.ext
    fi
    echo 01 >serial
    printf '%s\n' "[ tsa ]" "default_tsa = here" "[ here ]" "serial = $dir/serial" \
      "signer_cert = $dir/tsa.pem" "certs = $dir/tsa.pem" "signer_key = $dir/tsa.key" \
      "signer_digest = sha256" "default_policy = 1.2.3.4.1" "digests = sha256, sha384, sha512" \
      "ess_cert_id_alg = sha256" >tsa.cnf
  ) >"$dir/openssl.log" 2>&1 || {
    cat "$dir/openssl.log" >&2
    return 1
  }
  python3 "$tests_dir/tsa_server.py" "$dir/port" "$dir/tsa.cnf" "$failures" "$work/tsa-$name.log" "${time[@]}" &
  server_pids+=($!)
  # Listening once it has written its port; told if it ended instead.
  until [ -s "$dir/port" ]; do
    kill -0 "${server_pids[-1]}" 2>/dev/null || {
      echo "the time-stamp server $name did not start" >&2
      return 1
    }
    sleep 0.05
  done
  tsa_url[$name]=http://127.0.0.1:$(cat "$dir/port")/
}

make_old_certificates() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    : >index.txt
    echo 1000 >serial
    printf '%s\n' "[ ca ]" "default_ca = here" "[ here ]" "database = index.txt" "new_certs_dir = ." \
      "certificate = ca.pem" "private_key = ca.key" "serial = serial" "default_md = sha256" "policy = any" \
      "[ any ]" "commonName = supplied" \
      "[ root ]" "basicConstraints = critical,CA:true" "keyUsage = critical,keyCertSign,cRLSign" \
      "[ code ]" "basicConstraints = CA:false" "keyUsage = critical,digitalSignature" \
      "extendedKeyUsage = codeSigning" \
      "[ stamp ]" "basicConstraints = CA:false" "keyUsage = critical,digitalSignature" \
      "extendedKeyUsage = critical,timeStamping" >ca.cnf
    openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr -subj "/CN=Prueba CA antigua"
    openssl ca -batch -config ca.cnf -selfsign -keyfile ca.key -extensions root \
      -startdate 20190101000000Z -enddate 20400101000000Z -in ca.csr -out ca.pem
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Editorial caducada"
    openssl ca -batch -config ca.cnf -extensions code -startdate 20200101000000Z -enddate 20200301000000Z \
      -in signer.csr -out signer.pem
    openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Sello antiguo"
    openssl ca -batch -config ca.cnf -extensions stamp -startdate 20200101000000Z -enddate 20400101000000Z \
      -in tsa.csr -out tsa.pem
    date -d 2020-02-01T00:00:00Z +%s >then
  ) >"$dir/openssl.log" 2>&1 || {
    cat "$dir/openssl.log" >&2
    return 1
  }
}
