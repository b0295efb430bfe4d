#!/usr/bin/env bash
# signed_release.sh <source folder> <output folder>: a release signed with a throwaway self-signed
# code-signing certificate. osslsigncode must accept the signature of the program in the zip (with
# that certificate as the trusted root) and refuse a copy changed by one byte. The zip and its
# checksums stay in <output folder>, the zip's content in <output folder>/extracted.
set -euo pipefail
source=$1
out=$2
rm -rf "$out"
mkdir -p "$out/certificate"
certificate=$out/certificate/cert.pem
key=$out/certificate/key.pem

openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj "/CN=BDE Installer test signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$key" -out "$certificate" 2>/dev/null

# Only this certificate: a signing setting in the caller's environment must not mix in.
env -u BDE_SIGN_PKCS12 -u BDE_SIGN_PASSWORD_FILE -u BDE_SIGN_TIMESTAMP_URL \
    bash "$source/scripts/release" --skip-setup --build-dir "$out/build" --out "$out" \
    --cert "$certificate" --key "$key" | tee "$out/release.log"
grep -q "BDEInstaller.exe is signed" "$out/release.log"
unzip -q "$out"/BDEInstaller-*.zip -d "$out/extracted"
program=$out/extracted/BDEInstaller.exe

echo "--- the signed program"
osslsigncode verify -CAfile "$certificate" -in "$program" | tee "$out/verify.log"
grep -q "Message digest algorithm  : SHA256" "$out/verify.log"
grep -q "Subject: /CN=BDE Installer test signing" "$out/verify.log"

echo "--- a copy with one byte changed"
changed=$out/changed.exe
cp "$program" "$changed"
byte=$(od -An -tu1 -j 4096 -N 1 "$changed")
printf "\\$(printf %o $((byte ^ 0xff)))" | dd of="$changed" bs=1 seek=4096 conv=notrunc status=none
cmp -s "$program" "$changed" && { echo "the copy was not changed" >&2; exit 1; }
if osslsigncode verify -CAfile "$certificate" -in "$changed" >"$out/verify-changed.log" 2>&1; then
    cat "$out/verify-changed.log"
    echo "osslsigncode accepted a changed program" >&2
    exit 1
fi
echo "refused, as it should be"

echo "--- the checksums, made after the signing"
(cd "$out" && cp extracted/BDEInstaller.exe . && sha256sum -c SHA256SUMS && rm BDEInstaller.exe)
