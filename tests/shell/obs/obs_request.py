# A minimal obs-websocket (protocol 5) client: connects to 127.0.0.1:PORT
# (retrying while OBS starts), identifies without a password and sends each
# request of the JSON list [[requestType, requestData], ...], printing replies.
#   obs_request.py PORT JSON
import base64, json, os, socket, struct, sys, time
def send(s, text):
    data = text.encode()
    mask = os.urandom(4)
    n = len(data)
    head = bytes([0x81])
    if n < 126: head += bytes([0x80 | n])
    elif n < 65536: head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else: head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: raise EOFError
        b += c
    return b
def recv(s):
    h = recv_exact(s, 2)
    n = h[1] & 0x7f
    if n == 126: n = struct.unpack(">H", recv_exact(s, 2))[0]
    elif n == 127: n = struct.unpack(">Q", recv_exact(s, 8))[0]
    return json.loads(recv_exact(s, n).decode())
port = int(sys.argv[1]); requests = json.loads(sys.argv[2])
for attempt in range(60):
    try:
        s = socket.create_connection(("127.0.0.1", port)); break
    except OSError:
        time.sleep(0.5)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n") % (port, key)).encode())
resp = b""
while b"\r\n\r\n" not in resp: resp += s.recv(1)
print(resp.split(b"\r\n")[0].decode())
print(recv(s))
send(s, json.dumps({"op": 1, "d": {"rpcVersion": 1}}))
print(recv(s))
for i, r in enumerate(requests):
    send(s, json.dumps({"op": 6, "d": {"requestType": r[0], "requestId": str(i), "requestData": r[1]}}))
    print(recv(s))
