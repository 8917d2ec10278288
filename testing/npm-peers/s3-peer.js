'use strict';
// An S3-style storage server (s3rver) on 127.0.0.1, with a small control
// server beside it that presigns addresses with the AWS SDK, as a service's
// backend would, and starts and completes multipart uploads.
// Usage: node s3-peer.js <storage port> <control port> <data folder>
// The control server takes POST requests with a JSON object:
//   {"op": "presignPut", "key"}                      -> {"url"}
//   {"op": "presignGet", "key"}                      -> {"url"}
//   {"op": "createMultipart", "key"}                 -> {"uploadId"}
//   {"op": "presignPart", "key", "uploadId", "part"} -> {"url"}
//   {"op": "completeMultipart", "key", "uploadId", "etags": [...]} -> {"etag"}
// A failure answers 500 with {"error"}. It prints "ready" once both listen.
const http = require('http');
const S3rver = require('s3rver');
const {
    S3Client,
    PutObjectCommand,
    GetObjectCommand,
    CreateMultipartUploadCommand,
    UploadPartCommand,
    CompleteMultipartUploadCommand,
} = require('@aws-sdk/client-s3');
const { getSignedUrl } = require('@aws-sdk/s3-request-presigner');

const [storagePort, controlPort, directory] = process.argv.slice(2);
const bucket = 'tessra-parts';
const expiresIn = 600;

const client = new S3Client({
    endpoint: `http://127.0.0.1:${storagePort}`,
    region: 'us-east-1',
    forcePathStyle: true,
    credentials: { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' },
    // The parts carry their own Content-MD5; no extra checksum is signed in.
    requestChecksumCalculation: 'WHEN_REQUIRED',
    responseChecksumValidation: 'WHEN_REQUIRED',
});

const operations = {
    presignPut: async ({ key }) => ({
        url: await getSignedUrl(client, new PutObjectCommand({ Bucket: bucket, Key: key }), { expiresIn }),
    }),
    presignGet: async ({ key }) => ({
        url: await getSignedUrl(client, new GetObjectCommand({ Bucket: bucket, Key: key }), { expiresIn }),
    }),
    createMultipart: async ({ key }) => {
        const answer = await client.send(new CreateMultipartUploadCommand({ Bucket: bucket, Key: key }));
        return { uploadId: answer.UploadId };
    },
    presignPart: async ({ key, uploadId, part }) => ({
        url: await getSignedUrl(
            client,
            new UploadPartCommand({ Bucket: bucket, Key: key, UploadId: uploadId, PartNumber: part }),
            { expiresIn },
        ),
    }),
    completeMultipart: async ({ key, uploadId, etags }) => {
        const answer = await client.send(
            new CompleteMultipartUploadCommand({
                Bucket: bucket,
                Key: key,
                UploadId: uploadId,
                MultipartUpload: { Parts: etags.map((etag, index) => ({ ETag: etag, PartNumber: index + 1 })) },
            }),
        );
        return { etag: answer.ETag };
    },
};

function control(request, response) {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', async () => {
        let status = 200;
        let answer;
        try {
            const body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            const operation = operations[body.op];
            if (!operation) {
                throw new Error(`unknown operation ${body.op}`);
            }
            answer = await operation(body);
        } catch (error) {
            status = 500;
            answer = { error: String((error && error.message) || error) };
        }
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(answer));
    });
}

async function main() {
    const storage = new S3rver({
        address: '127.0.0.1',
        port: Number(storagePort),
        directory,
        silent: true,
        configureBuckets: [{ name: bucket }],
    });
    await storage.run();
    const server = http.createServer(control);
    await new Promise((resolve) => server.listen(Number(controlPort), '127.0.0.1', resolve));
    console.log('ready');
    const stop = () => {
        server.close();
        storage.close().then(() => process.exit(0));
    };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
}

main().catch((error) => {
    console.error(String((error && error.message) || error));
    process.exit(1);
});
