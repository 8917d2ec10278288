'use strict';
// Drives the push server's HTTP API with the pusher library, as a service's
// backend would. Usage: node push-server-api.js <port> trigger <channel> <event> <data>
//                       node push-server-api.js <port> occupied <channel>
// The server's authority comes from NODE_EXTRA_CA_CERTS. Exit status: 0 done
// (or occupied), 3 not occupied, 1 failure (reason on standard error).
const Pusher = require('pusher');

const [port, command, ...rest] = process.argv.slice(2);
const pusher = new Pusher({
    appId: process.env.PUSH_APP_ID || 'app-id',
    key: process.env.PUSH_APP_KEY || 'app-key',
    secret: process.env.PUSH_APP_SECRET || 'app-secret',
    host: '127.0.0.1',
    port,
    useTLS: true,
});

async function main() {
    if (command === 'trigger') {
        const [channel, event, data] = rest;
        await pusher.trigger(channel, event, data);
        return 0;
    }
    if (command === 'occupied') {
        const response = await pusher.get({ path: `/channels/${rest[0]}` });
        const body = await response.json();
        return body.occupied ? 0 : 3;
    }
    throw new Error(`unknown command ${command}`);
}

main().then(
    (status) => process.exit(status),
    (error) => {
        console.error(String((error && error.message) || error));
        process.exit(1);
    },
);
