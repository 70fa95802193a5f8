#!/usr/bin/python3
"""Makes a small certificate authority and server certificates for the
transport tests: OUTDIR/ca.pem (the authority to trust), good.pem/good.key
(signed by it, for the test host names), wrong.pem/wrong.key (signed by it,
for another name) and self.pem/self.key (self-signed, for the test names)."""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

out = sys.argv[1]
GOOD = ["good.test", "cdn.test", "www.test", "h1.test", "h2.test", "h3.test", "h4.test", "h5.test",
        "web.whatsapp.com"]
now = datetime.datetime.utcnow()


def key():
    return ec.generate_private_key(ec.SECP256R1())


def save(name, cert, k):
    with open(f"{out}/{name}.pem", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if k is not None:
        with open(f"{out}/{name}.key", "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


def cert(subject_cn, names, k, issuer_name, issuer_key, ca=False):
    b = (x509.CertificateBuilder()
         .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject_cn)]))
         .issuer_name(issuer_name)
         .public_key(k.public_key())
         .serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(days=1))
         .not_valid_after(now + datetime.timedelta(days=30))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                          key_encipherment=False, data_encipherment=False,
                                          key_agreement=False, key_cert_sign=True, crl_sign=True,
                                          encipher_only=False, decipher_only=False), critical=True)
    if names:
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in names]), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


ca_key = key()
ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zeltrani Test CA")])
ca = cert("Zeltrani Test CA", None, ca_key, ca_name, ca_key, ca=True)
save("ca", ca, None)

k = key()
save("good", cert("good.test", GOOD, k, ca_name, ca_key), k)
k = key()
save("wrong", cert("other.test", ["other.test"], k, ca_name, ca_key), k)
k = key()
self_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "good.test")])
save("self", cert("good.test", GOOD, k, self_name, k), k)
