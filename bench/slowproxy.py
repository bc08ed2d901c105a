#!/usr/bin/env python3
# A server that answers late, for bench/flood-netns --domain: a TCP proxy on
# 127.0.0.1:LISTEN in front of 127.0.0.1:TARGET that holds each connection
# DELAY_MS before it passes anything on, as a directory does that answers
# each password check that much later (a check opens one connection).
#
#   slowproxy.py LISTEN TARGET DELAY_MS
import asyncio
import sys


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main(listen, target, delay):
    async def handle(reader, writer):
        await asyncio.sleep(delay)
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, upstream_writer), pipe(upstream_reader, writer))

    server = await asyncio.start_server(handle, "127.0.0.1", listen, backlog=1024)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000))
