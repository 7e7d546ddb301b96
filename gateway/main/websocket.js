'use strict';
// The server side of a WebSocket (RFC 6455), small enough for the demo application's echo: the
// handshake, masked client frames (fragmented messages joined), ping, pong and close.
const crypto = require('node:crypto');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MESSAGE_LIMIT = 16 * 1024 * 1024;

function frame(opcode, payload) {
  const length = payload.length;
  let head;
  if (length < 126) {
    head = Buffer.from([0x80 | opcode, length]);
  } else if (length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([head, payload]);
}

// Answers the handshake of `req` on `socket`; onMessage(data, isText, send) gets each whole
// message, and send(data, isText) answers. False (and the socket closed with 400) for a request
// that is no WebSocket handshake.
function accept(req, socket, head, onMessage) {
  const key = req.headers['sec-websocket-key'];
  if (String(req.headers.upgrade || '').toLowerCase() !== 'websocket' || typeof key !== 'string' || key === '') {
    socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return false;
  }
  const acceptKey = crypto.createHash('sha1').update(key + GUID).digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${acceptKey}\r\n\r\n`);
  socket.setNoDelay(true);
  socket.on('error', () => socket.destroy());
  const send = (data, isText = true) => {
    if (socket.writable) socket.write(frame(isText ? 0x1 : 0x2, Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8')));
  };
  let buffered = head && head.length > 0 ? Buffer.from(head) : Buffer.alloc(0);
  let parts = [];
  let partsText = true;
  let partsLength = 0;
  const closeWith = (code) => {
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code, 0);
    if (socket.writable) socket.end(frame(0x8, payload));
  };
  const consume = () => {
    for (;;) {
      if (buffered.length < 2) return;
      const fin = (buffered[0] & 0x80) !== 0;
      const opcode = buffered[0] & 0x0f;
      const masked = (buffered[1] & 0x80) !== 0;
      let length = buffered[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        const big = buffered.readBigUInt64BE(2);
        if (big > BigInt(MESSAGE_LIMIT)) return closeWith(1009);
        length = Number(big);
        at = 10;
      }
      // Clients must mask every frame.
      if (!masked) return closeWith(1002);
      if (length > MESSAGE_LIMIT) return closeWith(1009);
      if (buffered.length < at + 4 + length) return;
      const mask = buffered.subarray(at, at + 4);
      const payload = Buffer.from(buffered.subarray(at + 4, at + 4 + length));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      buffered = buffered.subarray(at + 4 + length);
      if (opcode === 0x8) {
        if (socket.writable) socket.end(frame(0x8, payload.subarray(0, 2)));
        return;
      }
      if (opcode === 0x9) {
        if (socket.writable) socket.write(frame(0xa, payload));
        continue;
      }
      if (opcode === 0xa) continue;
      if (opcode === 0x1 || opcode === 0x2) {
        parts = [payload];
        partsText = opcode === 0x1;
        partsLength = payload.length;
      } else if (opcode === 0x0) {
        parts.push(payload);
        partsLength += payload.length;
        if (partsLength > MESSAGE_LIMIT) return closeWith(1009);
      } else {
        return closeWith(1002);
      }
      if (fin) {
        const message = Buffer.concat(parts);
        parts = [];
        onMessage(partsText ? message.toString('utf8') : message, partsText, send);
      }
    }
  };
  socket.on('data', (chunk) => {
    buffered = buffered.length === 0 ? chunk : Buffer.concat([buffered, chunk]);
    consume();
  });
  consume();
  return true;
}

module.exports = { accept, frame };
