"""A local SMTP server for the mail tests, on Debian's python3-aiosmtpd.

Listens on 127.0.0.1 and a port of its own choosing, which it prints as the
first line of its standard output once it takes connections. Every letter it
accepts becomes one JSON file in --dir ("1.json", "2.json", ...): envelope,
decoded headers, the HTML body and the attachments, written whole before the
server says 250, so a client that got its 250 finds the file there.

--login/--password make authentication mandatory; --mechanisms names the SASL
mechanisms offered (PLAIN, LOGIN, CRAM-MD5). --reject refuses a recipient
address at RCPT. --cert/--key speak implicit TLS (smtps) with that
certificate. Runs until terminated.
"""

import argparse
import asyncio
import base64
import hmac
import json
import logging
import os
import secrets
import ssl
import sys
import warnings
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword, auth_mechanism

BUILTIN_MECHANISMS = {"PLAIN", "LOGIN"}
OWN_MECHANISMS = {"CRAM-MD5"}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--login")
    parser.add_argument("--password", default="")
    parser.add_argument("--mechanisms", default="PLAIN,LOGIN")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    return parser.parse_args()


def describe(message, envelope, session):
    body = message.get_body(preferencelist=("html",))
    login = getattr(session.auth_data, "login", None)
    return {
        "mail_from": envelope.mail_from,
        "rcpt_tos": envelope.rcpt_tos,
        "login": login.decode() if isinstance(login, bytes) else login,
        "headers": [[name, str(value)] for name, value in message.items()],
        "subject": str(message["Subject"]),
        "to": str(message["To"]),
        "html": body.get_content() if body is not None else None,
        "html_charset": body.get_content_charset() if body is not None else None,
        "attachments": [
            {
                "filename": part.get_filename(),
                "content_type": part.get_content_type(),
                "data": base64.b64encode(part.get_payload(decode=True)).decode(),
            }
            for part in message.iter_attachments()
        ],
    }


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        message = BytesParser(policy=policy.default).parsebytes(envelope.content)
        self.count += 1
        path = os.path.join(self.args.dir, "%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as out:
            json.dump(describe(message, envelope, session), out, ensure_ascii=False)
        os.replace(path + ".part", path)
        return "250 2.0.0 Ok: queued as %d" % self.count

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        challenge = ("<%s@sink.local>" % secrets.token_hex(8)).encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False)
        login, _, digest = response.decode().rpartition(" ")
        expected = hmac.new(self.args.password.encode(), challenge, "md5").hexdigest()
        ok = login == self.args.login and hmac.compare_digest(digest, expected)
        # Not handled: the server answers the failure itself.
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login.encode(), b""))


def main():
    # aiosmtpd warns about authentication without TLS, which these tests
    # use on purpose.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    args = parse_args()
    offered = {m for m in args.mechanisms.split(",") if m}
    handler = Handler(args)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login == (args.login or "").encode()
            and auth_data.password == args.password.encode()
        )
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    with_auth = args.login is not None
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(
            handler,
            hostname="sink.local",
            loop=loop,
            authenticator=authenticator,
            auth_required=with_auth,
            # Without a login the server offers no AUTH at all.
            auth_require_tls=not with_auth,
            auth_exclude_mechanism=sorted((BUILTIN_MECHANISMS | OWN_MECHANISMS) - offered),
        )

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0, ssl=context))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
