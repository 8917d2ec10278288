#!/usr/bin/python3
"""Writes a hand-over file as another program would, with plistlib only.

usage: write_migration_file.py VARIANT PATH
"""
import plistlib
import sys

U = plistlib.UID


class Archive:
    def __init__(self):
        self.objects = ['$null']
        self.classes = {}

    def add(self, obj):
        self.objects.append(obj)
        return U(len(self.objects) - 1)

    def cls(self, name):
        if name not in self.classes:
            self.classes[name] = self.add({'$classname': name, '$classes': [name, 'NSObject']})
        return self.classes[name]

    def keyed(self, name, fields):
        obj = {k: (v if isinstance(v, U) else self.add(v)) for k, v in fields.items()}
        obj['$class'] = self.cls(name)
        return self.add(obj)

    def array(self, uids):
        return self.add({'NS.objects': list(uids), '$class': self.cls('NSArray')})

    def dictionary(self, entries):
        keys = [self.add(k) for k in entries]
        values = [v if isinstance(v, U) else self.add(v) for v in entries.values()]
        return self.add({'NS.keys': keys, 'NS.objects': values, '$class': self.cls('NSDictionary')})

    def null(self):
        return self.add({'$class': self.cls('NSNull')})

    def date(self, seconds_since_2001):
        return self.add({'NS.time': float(seconds_since_2001), '$class': self.cls('NSDate')})

    def dumps(self, root):
        return plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': root},
                               '$objects': self.objects}, fmt=plistlib.FMT_BINARY)


def credential(a):
    return a.keyed('ZVWOAuthCredential', {
        'access_token': 'py-access', 'token_type': 'Bearer', 'refresh_token': 'py-refresh',
        'expiration': a.date(820000000), 'login': 'pat', 'email': 'pat@example.test'})


def secrets(a):
    return a.array([a.keyed('Tessra.DeviceSecret', {'digest': 'py-digest', 'host': 'py.example', 'login': 'pat'})])


def build(variant):
    a = Archive()
    if variant == 'complete':
        root = a.dictionary({'account': 'pat', 'domain': 'py.example', 'credential': credential(a),
                             'password': 'py-Passw0rd-9', 'deviceSecrets': secrets(a)})
    elif variant == 'plain':
        # account and domain, a null credential, nothing else
        root = a.dictionary({'account': 'pat', 'domain': 'py.example', 'credential': a.null()})
    elif variant == 'truncated':
        data = build('complete')
        return data[:len(data) // 2]
    elif variant == 'cycle':
        # the account is an array that holds itself
        cyclic = a.add(None)
        a.objects[cyclic.data] = {'NS.objects': [cyclic], '$class': a.cls('NSArray')}
        root = a.dictionary({'account': cyclic, 'domain': 'py.example'})
    elif variant == 'huge':
        for i in range(20000):
            a.add('filler-%d' % i)
        root = a.dictionary({'account': 'pat', 'domain': 'py.example'})
    elif variant == 'mistyped':
        root = a.dictionary({'account': 42, 'domain': 'py.example', 'credential': credential(a)})
    elif variant == 'other-class':
        root = credential(a)
    elif variant == 'no-domain':
        root = a.dictionary({'account': 'pat', 'domain': a.null(), 'credential': credential(a)})
    else:
        raise SystemExit('unknown variant ' + variant)
    return a.dumps(root)


with open(sys.argv[2], 'wb') as out:
    out.write(build(sys.argv[1]))
